// A stand-in for brenvik-script that plays a list instead of a script, so
// that the runner's requests, answers and endings are tested in
// milliseconds. It reads the file it is given, one line at a time:
//   {"op":…}   sent to the console; the answer is appended to FILE.answers
//              (and a {"stopped":true} answer ends it, as the worker does);
//              {"op":"error",…}, the worker's last word, gets none
//   exit N     exits with status N
//   abort      dies of SIGABRT
//   hang       ignores SIGTERM and sleeps until killed
//   silence    closes its end of the socket pair and sleeps until killed
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "script_protocol.h"

namespace {
bool readLine(int fd, std::string& line) {
  line.clear();
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

[[noreturn]] void sleepForever() {
  for (;;) ::pause();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ifstream list(argv[1]);
  std::ofstream answers(std::string(argv[1]) + ".answers", std::ios::app);
  const int fd = sequences::kWorkerFd;
  for (std::string line; std::getline(list, line);) {
    if (line.rfind("exit ", 0) == 0) return std::atoi(line.c_str() + 5);
    if (line == "abort") std::abort();
    if (line == "hang") {
      std::signal(SIGTERM, SIG_IGN);
      sleepForever();
    }
    if (line == "silence") {
      ::close(fd);
      sleepForever();
    }
    line += '\n';
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    if (line.find("\"op\":\"error\"") != std::string::npos) continue;
    std::string answer;
    if (!readLine(fd, answer)) return 1;
    answers << answer << '\n' << std::flush;
    if (answer.find("\"stopped\":true") != std::string::npos) return 0;
  }
  return 0;
}
