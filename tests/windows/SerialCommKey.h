#pragma once
// The registry's list of serial devices (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), written by a
// test as the system writes it. Each test program runs in a Wine prefix of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

// Replaces every value of the key with the given ones (the prefix is the test's own).
struct SerialCommKey {
    static constexpr wchar_t kKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
    HKEY key = nullptr;
    SerialCommKey()
    {
        EXPECT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                    &key, nullptr),
                  ERROR_SUCCESS);
        wchar_t name[512];
        for (;;) {
            DWORD n = 512;
            if (::RegEnumValueW(key, 0, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            ::RegDeleteValueW(key, name);
        }
    }
    ~SerialCommKey() { ::RegCloseKey(key); }
    void text(const std::wstring& name, const std::wstring& data)
    {
        ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                         DWORD((data.size() + 1) * sizeof(wchar_t)));
    }
};
