/*
 * Forks and execs one compile, waits for it, and fills a sample from the exit status, the child's
 * resource usage and the size of the output. If the fork or the wait fails, the sample keeps its
 * defaults, with ok false.
 */
#include "benchrun.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

std::string ProgramBeside(const char* name)
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("./") + name : (self.parent_path() / name).string();
}

CompileSample CompileQuietly(const std::string& orvalt, const std::string& dir)
{
    CompileSample s;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return s;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        execl(orvalt.c_str(), orvalt.c_str(), "bench.map", static_cast<char*>(nullptr));
        // _exit skips the stdio flush, so output the parent had buffered before the fork isn't
        // written twice; 127 is nonzero and leaves ok false.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 reports this child alone, where RUSAGE_CHILDREN would keep the largest peak of all
    // earlier compiles.
    if (wait4(pid, &status, 0, &usage) != pid)
        return s;
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.maxRssKb = usage.ru_maxrss;
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    struct stat info;
    if (s.ok && stat((dir + "/bench.bsp").c_str(), &info) == 0)
        s.bspBytes = static_cast<long long>(info.st_size);
    return s;
}
