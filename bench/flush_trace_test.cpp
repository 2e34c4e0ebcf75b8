/*
 * Runs readFlushTrace over a table of small strace logs and compares both the total and the whole
 * map of kinds with what each row expects. Every row is read by its own call, so nothing carries
 * over: descriptor 3 may be synchronous in one row and plain in the next. Several rows mix calls
 * that must count with near misses that must not, such as flag names inside a path or the written
 * bytes, so counting too much fails as well as counting too little.
 */
#include "bench/flush_trace.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// One row of the table, filled in field order. The total has to equal the sum of byKind, because
// the reader raises both for each flush.
struct TraceCase {
  const char* what;
  // Adjacent literals join into one string, so each call needs its own "\n"; without it two calls
  // would be read as one line.
  const char* trace;
  // Failed flushes are included: the first row expects 7 from seven lines, although its second
  // fsync returns -1.
  long total;
  // Keys must match the reader's wording exactly, and an empty map says that nothing may count.
  std::map<std::string, long> byKind;
};

// Lines as strace 6 writes them with -f -o, blanks before " = " and all.
const TraceCase kCases[] = {
    {"every call that waits for the device counts by its name",
     "100 fsync(3)                          = 0\n"
     "100 fdatasync(4)                      = 0\n"
     "100 syncfs(5)                         = 0\n"
     "100 sync()                            = 0\n"
     "100 sync_file_range(6, 0, 0, SYNC_FILE_RANGE_WRITE) = 0\n"
     "100 msync(0x7f0000000000, 4096, MS_SYNC) = 0\n"
     "100 fsync(7)                          = -1 EINVAL (Invalid argument)\n",
     7,
     {{"fsync", 2},
      {"fdatasync", 1},
      {"syncfs", 1},
      {"sync", 1},
      {"sync_file_range", 1},
      {"msync", 1}}},
    {"pwritev2 counts by its flags, not by the bytes it writes",
     "100 pwritev2(3, [{iov_base=\"x\", iov_len=1}], 1, -1, RWF_SYNC) = 1\n"
     "100 pwritev2(3, [{iov_base=\"x\", iov_len=1}], 1, 0, RWF_HIPRI|RWF_DSYNC) = 1\n"
     "100 pwritev2(3, [{iov_base=\"RWF_SYNC, RWF_DSYNC\", iov_len=18}], 1, -1, 0) = 18\n"
     "100 pwritev2(3, [{iov_base=\"a = b\", iov_len=5}], 1, -1, RWF_APPEND) = 5\n",
     2,
     {{"pwritev2 with RWF_SYNC", 1}, {"pwritev2 with RWF_DSYNC", 1}}},
    {"a write counts while its descriptor is one opened O_SYNC or O_DSYNC",
     "100 openat(AT_FDCWD, \"a\", O_WRONLY|O_CREAT|O_SYNC|O_CLOEXEC, 0666) = 3\n"
     "100 openat2(AT_FDCWD, \"b\", {flags=O_RDWR|O_DSYNC, resolve=0}, 24) = 4\n"
     "100 open(\"c\", O_WRONLY|O_DSYNC)        = 5\n"
     "100 write(3, \"1\", 1)                  = 1\n"
     "100 pwrite64(4, \"2\", 1, 0)            = 1\n"
     "100 writev(5, [{iov_base=\"3\", iov_len=1}], 1) = 1\n"
     "100 pwritev2(5, [{iov_base=\"4\", iov_len=1}], 1, 0, 0) = 1\n"
     "100 close(3)                          = 0\n"
     "100 openat(AT_FDCWD, \"d\", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 3\n"
     "100 write(3, \"not flushed\", 11)     = 11\n"
     "100 creat(\"e\", 0644)                  = 4\n"
     "100 write(4, \"not flushed\", 11)     = 11\n",
     4,
     {{"write to an O_SYNC or O_DSYNC file", 1},
      {"pwrite64 to an O_SYNC or O_DSYNC file", 1},
      {"writev to an O_SYNC or O_DSYNC file", 1},
      {"pwritev2 to an O_SYNC or O_DSYNC file", 1}}},
    {"flags are read after the path, whatever the path holds",
     "100 openat(AT_FDCWD, \"x\\\", O_SYNC\", O_WRONLY|O_CREAT, 0666) = 3\n"
     "100 write(3, \"x\", 1)                  = 1\n"
     "100 openat(AT_FDCWD, \"y\", O_WRONLY|O_SYNC) = -1 ENOENT (No such file or directory)\n"
     "100 write(4, \"y\", 1)                  = -1 EBADF (Bad file descriptor)\n",
     0,
     {}},
    {"a copied descriptor flushes as its original, and a copy over one does not",
     "100 openat(AT_FDCWD, \"a\", O_WRONLY|O_SYNC) = 3\n"
     "100 dup(3)                            = 4\n"
     "100 dup2(3, 1)                        = 1\n"
     "100 fcntl(3, F_DUPFD_CLOEXEC, 10)     = 10\n"
     "100 openat(AT_FDCWD, \"b\", O_WRONLY)  = 5\n"
     "100 dup3(5, 4, O_CLOEXEC)             = 4\n"
     "100 write(1, \"x\", 1)                  = 1\n"
     "100 write(10, \"x\", 1)                 = 1\n"
     "100 write(4, \"x\", 1)                  = 1\n",
     2,
     {{"write to an O_SYNC or O_DSYNC file", 2}}},
    {"a call another process interrupts is read whole when it resumes",
     "100 openat(AT_FDCWD, \"a\", O_WRONLY|O_SYNC <unfinished ...>\n"
     "101 fsync(4 <unfinished ...>\n"
     "100 <... openat resumed>)             = 3\n"
     "101 <... fsync resumed>)              = 0\n"
     "100 write(3, \"x\", 1)                  = 1\n"
     "101 write(3, \"x\", 1)                  = 1\n",
     2,
     {{"fsync", 1}, {"write to an O_SYNC or O_DSYNC file", 1}}},
    {"a child inherits the descriptors its parent had when it started it",
     "100 openat(AT_FDCWD, \"a\", O_WRONLY|O_SYNC) = 3\n"
     "100 clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|SIGCHLD) = 200\n"
     "100 openat(AT_FDCWD, \"b\", O_WRONLY|O_DSYNC) = 4\n"
     "200 write(3, \"x\", 1)                  = 1\n"
     "200 write(4, \"x\", 1)                  = 1\n"
     "300 write(3, \"x\", 1)                  = 1\n",
     1,
     {{"write to an O_SYNC or O_DSYNC file", 1}}},
};

TEST(FlushTraceTest, CountsTheFlushesOfEachCase) {
  for (const TraceCase& c : kCases) {
    std::istringstream trace(c.trace);
    // In the last row process 200 starts with descriptor 3 synchronous, so its write to 3 counts.
    // Descriptor 4 was opened by 100 after the clone, and 300 was started by no call in the log,
    // so their writes do not, which leaves 1.
    bench::Flushes flushes = bench::readFlushTrace(trace);
    // EXPECT lets the loop go on after a mismatch, and the row's description tells which one
    // failed.
    EXPECT_EQ(flushes.total, c.total) << c.what;
    // Comparing whole maps also catches a flush filed under the wrong kind, which the total alone
    // would miss.
    EXPECT_EQ(flushes.byKind, c.byKind) << c.what;
  }
}

}  // namespace
