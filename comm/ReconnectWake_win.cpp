// The reconnect thread's wait on Windows: the device-change notice.
//
// Windows sends WM_DEVICECHANGE to a window. A thread of the watch's own keeps a
// message-only window registered for the arrival of device interfaces of every class (a
// message-only window gets no broadcasts, only what it registered for), and each arrival
// sets an event the reconnect thread waits on beside its stop event and its poke. An arrival
// does not tell which COM number it brings without asking the registry again, so any arrival
// starts one attempt; the open finds out whether it was the port's device.

#include "comm/ReconnectWake.h"

#include "platform/Event.h"

#include <windows.h>
#include <dbt.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

namespace comm {

namespace {

constexpr UINT kQuit = WM_APP + 1;
const wchar_t kClassName[] = L"SdtReconnectWake";

class DeviceChangeWake final : public ReconnectWake {
public:
    DeviceChangeWake()
        : appeared_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          poke_(::CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
    }

    ~DeviceChangeWake() override
    {
        if (thread_.joinable()) {
            if (window_)
                ::PostMessageW(window_, kQuit, 0, 0);
            thread_.join();
        }
        for (HANDLE h : {appeared_, poke_}) {
            if (h)
                ::CloseHandle(h);
        }
    }

    // Starts the window's thread; false when no notice can be had.
    bool Begin()
    {
        if (!appeared_ || !poke_)
            return false;
        std::promise<bool> ready;
        std::future<bool> readyFuture = ready.get_future();
        // The promise goes with the thread: it may still be inside set_value when get returns.
        thread_ = std::thread([this, ready = std::move(ready)]() mutable { Run(ready); });
        return readyFuture.get();
    }

    Woken Wait(int ms, const platform::Event& stop) override
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
        HANDLE stopHandle = static_cast<HANDLE>(stop.NativeHandle());
        for (;;) {
            if (stop.IsSet())
                return Woken::Stopped;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return Woken::TimedOut;
            const HANDLE handles[3] = {appeared_, poke_, stopHandle};
            const DWORD count = stopHandle ? 3 : 2;
            // Without a handle for the stop event it is looked at in short steps.
            const DWORD slice = DWORD(std::min<long long>(left, stopHandle ? 0x7ffffffe : 10));
            const DWORD r = ::WaitForMultipleObjects(count, handles, FALSE, slice);
            if (r == WAIT_OBJECT_0)
                return Woken::Appeared;
            if (r == WAIT_OBJECT_0 + 1)
                return Woken::Poked;
            if (r == WAIT_OBJECT_0 + 2)
                return Woken::Stopped;
            if (r != WAIT_TIMEOUT)
                return stop.WaitFor(int(left)) ? Woken::Stopped : Woken::TimedOut;
        }
    }

    void Poke() override { ::SetEvent(poke_); }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<DeviceChangeWake*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_DEVICECHANGE) {
            if (self && wParam == DBT_DEVICEARRIVAL)
                ::SetEvent(self->appeared_);
            return TRUE;
        }
        if (message == kQuit) {
            ::PostQuitMessage(0);
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    static bool RegisterWindowClass(HINSTANCE instance)
    {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &WindowProc;
        wc.hInstance = instance;
        wc.lpszClassName = kClassName;
        // Registered once per process; a second registration reports that it exists.
        return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }

    void Run(std::promise<bool>& ready)
    {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        HWND window = nullptr;
        HDEVNOTIFY notify = nullptr;
        if (RegisterWindowClass(instance))
            window = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
        if (window) {
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            notify = ::RegisterDeviceNotificationW(window, &filter,
                                                   DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
        }
        if (!notify) {
            if (window)
                ::DestroyWindow(window);
            ready.set_value(false);
            return;
        }
        window_ = window;
        ready.set_value(true);
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::UnregisterDeviceNotification(notify);
        ::DestroyWindow(window);
    }

    HANDLE appeared_;
    HANDLE poke_;
    std::thread thread_;
    HWND window_ = nullptr; // set before Begin returns, read by the destructor
};

} // namespace

std::unique_ptr<ReconnectWake> ReconnectWake::Start(PortDataFn portData)
{
    (void)portData; // any arrival counts: the notice does not name the COM number
    auto wake = std::make_unique<DeviceChangeWake>();
    if (!wake->Begin())
        return nullptr;
    return wake;
}

} // namespace comm
