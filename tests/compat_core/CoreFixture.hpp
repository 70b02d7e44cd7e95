// A test that fails when it leaves compat objects alive.
#pragma once

#include <ZAVCompat/Testing.h>
#include <gtest/gtest.h>

#include "CFRef.hpp"

#include <string>

class CoreTest : public ::testing::Test {
  protected:
    void SetUp() override { startCount_ = ZAVCompatGetLiveObjectCount(); }
    void TearDown() override
    {
        EXPECT_EQ(ZAVCompatGetLiveObjectCount(), startCount_) << "objects leaked or over-released";
    }

  private:
    long startCount_ = 0;
};

// Owns one reference for the length of a test (the library's own wrapper).
using zavsys::CFRef;

inline std::string utf8(CFStringRef s)
{
    const char *p = s ? CFStringGetCStringPtr(s, kCFStringEncodingUTF8) : nullptr;
    return p ? std::string(p) : std::string("<NULL>");
}

inline CFStringRef makeUTF8(const char *text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}
