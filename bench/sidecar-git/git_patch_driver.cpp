// Runs write_git_patch once, the way session open does, so that its time and memory can be set
// beside Git's own: git_patch_driver staged|unstaged <repository root> <patch path>
//
// With VORN_BENCH_REPORT_MEMORY set it prints its own peak resident memory on standard error
// (getrusage of this process alone; /usr/bin/time would fold in the Git children it waited for).
#include <fcntl.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/git/generated_paths.h"
#include "server/git/git_diff.h"
#include "server/git/git_patch.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s staged|unstaged <repository root> <patch path>\n", argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  vorn::DiffSource source = vorn::StagedSource{argv[2]};
  if (std::strcmp(argv[1], "unstaged") == 0) source = vorn::UnstagedSource{argv[2]};

  // Written through the descriptor that made it empty, as session open writes its patch; hyperfine
  // runs the driver again on the same path, so an existing file is truncated.
  vorn::UniqueFd created(::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!created) {
    std::fprintf(stderr, "%s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(
      io,
      vorn::write_git_patch(source, argv[2], vorn::PatchFile::adopt(std::move(created)),
                            vorn::kPatchLimit),
      boost::asio::use_future);
  io.run();
  vorn::Status written = done.get();
  if (!written) {
    std::fprintf(stderr, "write_git_patch: %s\n", written.error().c_str());
    return 1;
  }
  if (std::getenv("VORN_BENCH_REPORT_MEMORY")) {
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "driver peak resident memory: %ld KiB\n", usage.ru_maxrss);
  }
  return 0;
}
