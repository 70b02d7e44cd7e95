// A test that fails when it leaves compat objects alive.
#pragma once

#include <ZAVCompat/Testing.h>
#include <gtest/gtest.h>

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

// Owns one reference for the length of a test.
template <typename T> class Ref {
  public:
    explicit Ref(T ref = nullptr) : ref_(ref) {}
    ~Ref()
    {
        if (ref_) CFRelease(ref_);
    }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    T get() const { return ref_; }
    operator T() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }

  private:
    T ref_;
};

inline std::string utf8(CFStringRef s)
{
    const char *p = s ? CFStringGetCStringPtr(s, kCFStringEncodingUTF8) : nullptr;
    return p ? std::string(p) : std::string("<NULL>");
}

inline CFStringRef makeUTF8(const char *text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}
