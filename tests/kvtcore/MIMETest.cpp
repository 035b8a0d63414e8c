/*
 * Looks up each MIME type of a table through KVTMIME::GetExtension and compares the extension it
 * returns, with null standing for an unknown type.
 */
#include "kvtcore/MIME.h"

#include <gtest/gtest.h>

#include <cwchar>

using namespace KVTCore;

TEST(MIME, ExtensionOfEveryType)
{
    // A null extension means the lookup must return null. The type may be null too, as one row
    // checks that a null argument is accepted.
    struct Row {
        const wchar_t* type;
        const wchar_t* extension;
    };
    // Types ending in "-s" give the plain extension with "_s" added, as image/png gives png and
    // image/png-s gives png_s. The font type differs: ef_ already ends in an underscore, so its
    // second form is ef_s. Several extensions cannot be derived from the type's name, such as jpg
    // for image/jpeg or qpa for application/x-gdx-state. The last rows show that a trailing space
    // is not trimmed and a doubled "-s" is not stripped.
    const Row rows[] = {
        {L"model/vnd.kvt", L"kvt"},          {L"application/x-kvt", L"kvt"},
        {L"drawing/x-kvt", L"kvt"},          {L"application/x-q2d", L"q2d"},
        {L"application/x-q3d", L"q3d"},      {L"application/x-qsl", L"qsl"},
        {L"application/x-gdx-state", L"qpa"}, {L"image/bmp", L"bmp"},
        {L"image/cals", L"cals"},            {L"image/flic", L"flc"},
        {L"image/gif", L"gif"},              {L"image/ig4", L"ig4"},
        {L"image/jpeg", L"jpg"},             {L"image/pcx", L"pcx"},
        {L"image/pict", L"pct"},             {L"image/png", L"png"},
        {L"image/rlc", L"rlc"},              {L"image/targa", L"tga"},
        {L"image/tiff", L"tif"},             {L"text/plain", L"txt"},
        {L"text/xml", L"xml"},               {L"application/x-font", L"ef_"},
        {L"application/x-q2d-s", L"q2d_s"},  {L"application/x-q3d-s", L"q3d_s"},
        {L"application/x-qsl-s", L"qsl_s"},  {L"application/x-gdx-state-s", L"qpa_s"},
        {L"image/bmp-s", L"bmp_s"},          {L"image/cals-s", L"cals_s"},
        {L"image/flic-s", L"flc_s"},         {L"image/gif-s", L"gif_s"},
        {L"image/ig4-s", L"ig4_s"},          {L"image/jpeg-s", L"jpg_s"},
        {L"image/pcx-s", L"pcx_s"},          {L"image/pict-s", L"pct_s"},
        {L"image/png-s", L"png_s"},          {L"image/rlc-s", L"rlc_s"},
        {L"image/targa-s", L"tga_s"},        {L"image/tiff-s", L"tif_s"},
        {L"text/plain-s", L"txt_s"},         {L"text/xml-s", L"xml_s"},
        {L"application/x-font-s", L"ef_s"},
        // Not in the table: exact, case-sensitive comparison.
        {L"image/PNG", nullptr},             {L"image/jpg", nullptr},
        {L"", nullptr},                      {nullptr, nullptr},
        {L"image/png ", nullptr},            {L"text/xml-s-s", nullptr},
    };
    for (const Row& row : rows) {
        const wchar_t* got = KVTMIME::GetExtension(row.type);
        // Null is checked apart from the text, so an empty string does not pass for an unknown
        // type.
        if (row.extension == nullptr)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, row.extension) << (row.type ? row.type : L"(null)");
    }
    // Later lookups return the same static texts.
    EXPECT_EQ(KVTMIME::GetExtension(L"image/jpeg"), KVTMIME::GetExtension(L"image/jpeg"));
}
