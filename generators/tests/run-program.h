// Running a built program from a test: arguments as given, standard output
// to a pipe (or a given descriptor), standard error captured, exit status.
#ifndef ROVA_RUN_PROGRAM_H
#define ROVA_RUN_PROGRAM_H

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of its standard output, or -1
    int err = -1;  // read end of its standard error
};

struct Finished {
    std::string out;
    std::string err;
    int status = 0;  // as from waitpid
};

// Starts path with argv[1..] = args. stdout_fd < 0: standard output goes
// to a pipe read through Child::out; otherwise to stdout_fd. SIGPIPE is
// reset to its default in the child unless keep_sigpipe (then the child
// inherits this process's disposition).
inline Child start_program(const std::string &path, const std::vector<std::string> &args,
                           int stdout_fd = -1, bool keep_sigpipe = false)
{
    Child c;
    int outp[2] = {-1, -1};
    int errp[2];
    if (stdout_fd < 0 && pipe2(outp, O_CLOEXEC) != 0)
        return c;
    if (pipe2(errp, O_CLOEXEC) != 0)
        return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, stdout_fd < 0 ? outp[1] : stdout_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    if (!keep_sigpipe) {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGPIPE);
        posix_spawnattr_setsigdefault(&at, &s);
        posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF);
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, path.c_str(), &fa, &at, argv.data(), environ) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    if (stdout_fd < 0) {
        close(outp[1]);
        c.out = outp[0];
    }
    close(errp[1]);
    c.err = errp[0];
    return c;
}

// Reads the child's output and error to their ends and waits for it.
inline Finished finish_program(Child &c)
{
    Finished f;
    char buf[65536];
    while (c.out >= 0 || c.err >= 0) {
        pollfd p[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            int &fd = k == 0 ? c.out : c.err;
            if (fd < 0 || p[k].revents == 0)
                continue;
            const ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) {
                (k == 0 ? f.out : f.err).append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                close(fd);
                fd = -1;
            }
        }
    }
    if (c.pid > 0)
        waitpid(c.pid, &f.status, 0);
    else
        f.status = -1;
    return f;
}

inline Finished run_program(const std::string &path, const std::vector<std::string> &args,
                            int stdout_fd = -1, bool keep_sigpipe = false)
{
    Child c = start_program(path, args, stdout_fd, keep_sigpipe);
    return finish_program(c);
}

#endif
