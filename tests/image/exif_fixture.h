// Tests of a metadata record: one record made for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "zw/image/exif.h"

namespace zwtest {

class ExifTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        zw::exif_init(exif);
    }
    void TearDown() override {
        zw::exif_term(exif);
        CoreTest::TearDown();
    }
    zw::exif_t exif;
};

}  // namespace zwtest
