// ICC profiles on Little CMS 2: from a file, from bytes in memory or from one of the built-in
// profiles. Copies share one lcms2 handle (atomic reference count: copies may be made and dropped on
// any thread); the last copy closes it. Opening failures are silent and leave the profile empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <lcms2.h>

namespace orvo::color {

enum class icc_profile_type : std::int32_t {
    sRGB = 0,                // the sRGB profile lcms2 builds
    Rec709_Rec1886 = 1,      // Rec.709 primaries, D65, pure gamma 2.4
    Rec2020_Rec1886 = 2,     // BT.2020 primaries, D65, pure gamma 2.4
    P3D65 = 3,               // P3 primaries, D65, pure gamma 2.6
    P3D60 = 4,               // P3 primaries, D60, pure gamma 2.6
    P3DCI = 5,               // P3 primaries, DCI white, pure gamma 2.6
    D65_XYZ = 6,             // CIE XYZ relative to D65 carried as RGB, linear
    D65channelscaledXYZ = 7, // the same with each channel divided by the D65 white, linear
};

// Owns one lcms2 profile handle (null when opening failed).
struct icc_data {
    cmsHPROFILE profile = nullptr;

    icc_data() = default;
    explicit icc_data(cmsHPROFILE p) : profile(p) {}
    ~icc_data();
    icc_data(const icc_data&) = delete;
    icc_data& operator=(const icc_data&) = delete;
};

class icc_transform;

class icc_profile {
public:
    // Never throw; a missing, unreadable or invalid profile gives an empty one.
    explicit icc_profile(const std::string& path);
    explicit icc_profile(const std::vector<std::uint8_t>& bytes);
    icc_profile(const std::uint8_t* data, std::size_t size);
    // A value outside the enumeration gives an empty profile that holds no data at all.
    explicit icc_profile(icc_profile_type type);

    // Read straight from memory; no file is involved.
    static std::shared_ptr<icc_data> data_from_file(const std::string& path);
    static std::shared_ptr<icc_data> data_from_mem(const std::uint8_t* data, std::size_t size);

    static icc_profile load_from_file(const std::string& path);
    static icc_profile load_from_mem(const std::vector<std::uint8_t>& bytes);
    static icc_profile load_from_mem(const std::uint8_t* data, std::size_t size);
    static icc_profile load_from_type(icc_profile_type type);

    // True when there is no data or the handle in it is null.
    bool empty() const;
    // Whether the profile holds a data record at all (an empty one may still hold a null handle).
    bool has_data() const { return m_data != nullptr; }

private:
    friend class icc_transform;
    std::shared_ptr<icc_data> m_data;
};

} // namespace orvo::color
