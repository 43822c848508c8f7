#pragma once
// Loads the fake D2XX library for a test: the binding loads it by path as it would load
// FTDI's library, and the test keeps its own reference so the fake's control interface stays
// reachable after the binding has released it (a reference of the system's own, counted
// apart from Qt's). The fake starts from its default devices.
#include "FakeD2xx.h"
#include "comm/D2xx.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <gtest/gtest.h>

class FakeD2xxLib {
public:
    explicit FakeD2xxLib(const char* path = FAKE_D2XX_PATH, bool loadBinding = true)
    {
#ifdef _WIN32
        handle_ = ::LoadLibraryW(reinterpret_cast<const wchar_t*>(QString::fromUtf8(path).utf16()));
        EXPECT_NE(handle_, nullptr) << "LoadLibraryW: error " << ::GetLastError();
        if (!handle_)
            return;
        const auto symbol = reinterpret_cast<void*>(::GetProcAddress(handle_, "fake_d2xx_control"));
#else
        handle_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr) << ::dlerror();
        if (!handle_)
            return;
        void* const symbol = ::dlsym(handle_, "fake_d2xx_control");
#endif
        using ControlFn = fake_d2xx::Control* (*)();
        const auto fn = reinterpret_cast<ControlFn>(symbol);
        EXPECT_NE(fn, nullptr);
        control_ = fn ? fn() : nullptr;
        if (control_)
            control_->reset();
        if (loadBinding) {
            EXPECT_TRUE(comm::d2xx::Load(QString::fromUtf8(path)));
        }
    }
    ~FakeD2xxLib()
    {
        comm::d2xx::Release();
        if (control_)
            control_->reset();
#ifdef _WIN32
        if (handle_)
            ::FreeLibrary(handle_);
#else
        if (handle_)
            ::dlclose(handle_);
#endif
    }
    FakeD2xxLib(const FakeD2xxLib&) = delete;
    FakeD2xxLib& operator=(const FakeD2xxLib&) = delete;

    fake_d2xx::Control& operator*() const { return *control_; }
    fake_d2xx::Control* operator->() const { return control_; }
    bool valid() const { return control_ != nullptr; }

private:
#ifdef _WIN32
    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
    fake_d2xx::Control* control_ = nullptr;
};
