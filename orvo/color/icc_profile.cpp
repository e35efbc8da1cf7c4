/*
 * Opens ICC profiles from a file, a memory block or a built-in type and keeps the lcms2 handle in
 * a shared record. The public constructors and load functions lead to data_from_file,
 * data_from_mem or the sRGB builder of lcms2. Failure shows up as a null handle in the record or
 * as no record, and empty() covers both.
 */
#include "orvo/color/icc_profile.h"

#include <limits>

#include "orvo/color/icc_embedded_profiles.h"

namespace orvo::color {

icc_data::~icc_data() {
    cmsCloseProfile(profile); // lcms2 accepts null
    profile = nullptr;
}

icc_profile::icc_profile(const std::string& path) : m_data(data_from_file(path)) {}

icc_profile::icc_profile(const std::vector<std::uint8_t>& bytes) : m_data(data_from_mem(bytes.data(), bytes.size())) {}

icc_profile::icc_profile(const std::uint8_t* data, std::size_t size) : m_data(data_from_mem(data, size)) {}

icc_profile::icc_profile(icc_profile_type type) {
    if (type == icc_profile_type::sRGB) {
        // The record is made even if lcms2 returns null, so has_data() is true for sRGB in either
        // case.
        m_data = std::make_shared<icc_data>(cmsCreate_sRGBProfile());
        return;
    }
    const std::span<const std::uint8_t> bytes = embedded_icc_profile(type);
    // No bytes means an unknown type or a built-in profile that failed to build; m_data then stays
    // null.
    if (!bytes.empty())
        m_data = data_from_mem(bytes.data(), bytes.size());
}

std::shared_ptr<icc_data> icc_profile::data_from_file(const std::string& path) {
    return std::make_shared<icc_data>(cmsOpenProfileFromFile(path.c_str(), "r"));
}

std::shared_ptr<icc_data> icc_profile::data_from_mem(const std::uint8_t* data, std::size_t size) {
    // lcms2 takes a 32-bit size: a larger buffer cannot be a profile it reads.
    if (data == nullptr || size == 0 || size > std::numeric_limits<cmsUInt32Number>::max())
        return std::make_shared<icc_data>();
    // lcms2 copies the block when opening it for reading, so the caller may release the buffer
    // afterwards.
    return std::make_shared<icc_data>(cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size)));
}

icc_profile icc_profile::load_from_file(const std::string& path) { return icc_profile(path); }

icc_profile icc_profile::load_from_mem(const std::vector<std::uint8_t>& bytes) { return icc_profile(bytes); }

icc_profile icc_profile::load_from_mem(const std::uint8_t* data, std::size_t size) { return icc_profile(data, size); }

icc_profile icc_profile::load_from_type(icc_profile_type type) { return icc_profile(type); }

// The record is tested first, since the handle can be read just when one exists.
bool icc_profile::empty() const { return !m_data || !m_data->profile; }

} // namespace orvo::color
