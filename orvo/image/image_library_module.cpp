// Entry points of the image-library module.
#include "orvo/image/image_library.h"

extern "C" bool orvo_image_library_load_as(orvo::image::image* img, const std::string* path,
                                           const std::string* format) {
    return img->load_oiio(*path, *format);
}

// Compiled into the module, this gives the module's own record size, which open_module compares
// with the program's.
extern "C" unsigned long orvo_image_library_record_size() { return sizeof(orvo::image::image); }
