#pragma once
// Threads and open descriptors of this process, to show that nothing is left behind.

#include <dirent.h>

inline int countEntries(const char* dir)
{
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                ++n;
        }
        closedir(d);
    }
    return n;
}

inline int threadCount() { return countEntries("/proc/self/task"); }
// The directory being read holds one descriptor of its own while it is counted; it is the
// same in every count, so counts compare.
inline int openDescriptors() { return countEntries("/proc/self/fd"); }
