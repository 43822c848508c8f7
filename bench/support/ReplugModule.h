#pragma once
// The simulated module behind a COM number of its own, shared by the benchmarks that unplug
// and replug it under an open TComPort, and the figures they print from the times they take.

#include "platform/GuiThread.h"
#include "platform/MessageBox.h"
#include "platform/serial/DeviceMap.h"
#include "tools/sdsim/SdSimulator.h"

#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

// The value below which the share p (0..1) of the samples lies, the nearest sample taken.
inline double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// Waits with the GUI thread's calls served, as the port's synchronised events need them.
inline bool waitFor(const std::function<bool()>& done, int ms) { return platform::WaitServingGuiCalls(done, ms); }

// Waits until the event counted by count has come once more than before; says which event of
// which cycle did not come.
inline bool waitForMore(const std::atomic<int>& count, int before, const char* event, int cycle)
{
    if (waitFor([&] { return count.load() > before; }, 10000))
        return true;
    std::fprintf(stderr, "cycle %d: no %s\n", cycle, event);
    return false;
}

// The module, reached as COM<com> through an alias folder that lives as long as the module;
// message boxes are answered silently so that nothing waits for a user.
class ReplugModule {
public:
    explicit ReplugModule(int com) : com_(com)
    {
        platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) {});
        platform::serial::SetAliasDirectory(aliases_.path());
    }

    // Starts the module and makes its COM alias; says why not when it cannot.
    bool start()
    {
        if (sim_.start() && alias())
            return true;
        std::fprintf(stderr, "no simulator: %s\n", sim_.error().c_str());
        return false;
    }

    void unplug() { sim_.unplug(); }
    // The module back in, under the same COM number.
    bool plug() { return sim_.plug() && alias(); }

    sdsim::Simulator& sim() { return sim_; }
    QString aliasPath() const { return aliases_.path(); }

private:
    bool alias() { return platform::serial::CreateAlias(com_, QString::fromStdString(sim_.devicePath())); }

    int com_;
    QTemporaryDir aliases_;
    sdsim::Simulator sim_;
};

} // namespace bench
