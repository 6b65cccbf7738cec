// SPDX-License-Identifier: MIT
// The C face of the library's one rule for stored names (oxu/names.h):
// bytes to UTF-8 by a given or detected code page, labels, and a detector fed
// name by name.  The numbers of the OXU_NAMES_ constants are those of
// oxu::NameEncoding, checked below.
#include <new>

#include "oxu/names.h"
#include "oxu/oxu.h"

static_assert(OXU_NAMES_AUTO == static_cast<int>(oxu::NameEncoding::automatic));
static_assert(OXU_NAMES_UTF8 == static_cast<int>(oxu::NameEncoding::utf8));
static_assert(OXU_NAMES_CP437 == static_cast<int>(oxu::NameEncoding::cp437));
static_assert(OXU_NAMES_CP850 == static_cast<int>(oxu::NameEncoding::cp850));
static_assert(OXU_NAMES_CP852 == static_cast<int>(oxu::NameEncoding::cp852));
static_assert(OXU_NAMES_CP866 == static_cast<int>(oxu::NameEncoding::cp866));
static_assert(OXU_NAMES_CP1250 == static_cast<int>(oxu::NameEncoding::cp1250));
static_assert(OXU_NAMES_CP1251 == static_cast<int>(oxu::NameEncoding::cp1251));
static_assert(OXU_NAMES_CP1252 == static_cast<int>(oxu::NameEncoding::cp1252));

struct oxu_name_detector {
    oxu::EncodingDetector detector;
};

namespace {

bool known(int encoding)
{
    return encoding >= OXU_NAMES_AUTO && encoding <= OXU_NAMES_CP1252;
}

}  // namespace

extern "C" {

size_t oxu_name_to_utf8(const char *bytes, size_t len, int encoding, char *out, size_t cap)
{
    if ((!bytes && len) || !known(encoding) || (!out && cap))
        return 0;
    return oxu::name_to_utf8(std::string_view(bytes ? bytes : "", len),
                             static_cast<oxu::NameEncoding>(encoding), out, cap);
}

int oxu_encoding_from_label(const char *label)
{
    if (!label)
        return -1;
    const auto encoding = oxu::name_encoding_from_label(label);
    return encoding ? static_cast<int>(*encoding) : -1;
}

const char *oxu_encoding_label(int encoding)
{
    return known(encoding) ? oxu::name_encoding_label(static_cast<oxu::NameEncoding>(encoding)) : "";
}

oxu_name_detector *oxu_name_detector_new(void)
{
    return new (std::nothrow) oxu_name_detector;
}

void oxu_name_detector_add(oxu_name_detector *detector, const char *bytes, size_t len)
{
    if (detector && (bytes || !len))
        detector->detector.add(std::string_view(bytes ? bytes : "", len));
}

int oxu_name_detector_result(const oxu_name_detector *detector)
{
    return detector ? static_cast<int>(detector->detector.result()) : OXU_NAMES_CP437;
}

void oxu_name_detector_free(oxu_name_detector *detector)
{
    delete detector;
}

}  // extern "C"
