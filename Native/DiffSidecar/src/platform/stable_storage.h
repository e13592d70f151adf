// Flushing a file to stable storage, the one call that differs between the platforms.
//
// On Darwin `fsync` only hands the data to the drive, which may keep it in its cache; only
// `F_FULLFSYNC` asks the drive to write it out. Elsewhere `fsync` is the strongest flush there is.
#pragma once

#include <functional>

#include "platform/result.h"

namespace vorn {

// Flushes the data and metadata of the open file `fd`, retrying when a signal interrupts the
// call. Failures carry the system's error text.
Status flush_to_stable_storage(int fd);

// Test seam: an observer that `flush_to_stable_storage` shows each descriptor just before it
// flushes it, so that a test can count the flushes and see what they covered. The program
// installs none; an empty observer removes the installed one.
using StableStorageFlushObserver = std::function<void(int fd)>;
void observe_stable_storage_flushes(StableStorageFlushObserver observer);

// Shows `fd` to the installed observer, if any; the platform's flush calls it first.
void report_stable_storage_flush(int fd);

}  // namespace vorn
