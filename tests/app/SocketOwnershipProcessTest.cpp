// Who owns the control socket path: a second engine, planted files and another user's
// listener, tried with the real programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "ProcessHarness.h"
#include "support/SocketClient.h"
#include "support/TempDir.h"

using namespace veldrun;

using namespace std::chrono_literals;

namespace {

// Starts real engine, sender and listener processes that compete for one socket path, then judges
// them by exit status, exact stderr text and what is left on disk. The fixture gives each test its
// own folder and path. start() launches an engine without waiting for it, so a test first waits
// for the socket or for the exit; send() then shows whether a live engine answers at the path, and
// terminate() ends an engine in an orderly way.
class SocketOwnership : public ::testing::Test {
protected:
    void start(ChildProcess& engine, const std::string& outputDir,
               std::vector<std::string> extra = {}) {
        SpawnOptions options;
        options.home = temp.root;
        std::vector<std::string> args = {"--audio", "null", "--socket", path};
        args.insert(args.end(), extra.begin(), extra.end());
        spawnProgram(engine, "veldrun-sampler", args, outputDir, options);
    }
    // The result stays an optional, and one without a value never equals 0, so an engine whose
    // exit was not collected fails a comparison with 0 just as a wrong status does.
    std::optional<int> terminate(ChildProcess& engine) {
        kill(engine.pid, SIGTERM);
        return waitForExit(engine, 5s);
    }
    // veldrun-send's exit status with one PANIC line.
    std::optional<int> send(ChildProcess& sender) {
        spawnProgram(sender, "veldrun-send", {"--socket", path, "PANIC"}, temp.root,
                     SpawnOptions{"", temp.root, "", 0});
        return waitForExit(sender, 10s);
    }

    TempDir temp;
    // Built from temp.root, so it must stay declared after temp: members are initialised in
    // declaration order.
    const std::string path = temp.root + "/engine.sock";
};

TEST_F(SocketOwnership, ASecondEngineLeavesTheFirstOneAlone) {
    const std::string wav = temp.file("first.wav");
    ChildProcess first;
    start(first, temp.makeDir("first"), {"--record", wav});
    ASSERT_TRUE(waitForSocketFile(path, 5s));

    // Given the same recording file, the second engine stops before it touches it.
    ChildProcess second;
    start(second, temp.makeDir("second"), {"--record", wav});
    EXPECT_EQ(waitForExit(second, 10s), 1);
    EXPECT_EQ(readWholeFile(second.stderrPath),
              "veldrun-sampler: another engine is listening on " + path + "\n");
    // A WAV file begins with the four bytes RIFF; a file emptied by the second engine would give
    // an empty string here.
    EXPECT_EQ(readWholeFile(wav).substr(0, 4), "RIFF") << "the first engine's recording is intact";
    ChildProcess sender;
    EXPECT_EQ(send(sender), 0) << "the first engine is still reachable";

    // A third engine takes the path after the first one's file went away; the first one's
    // exit must not remove the third one's socket.
    ASSERT_EQ(rename(path.c_str(), (path + ".moved").c_str()), 0);
    ChildProcess third;
    start(third, temp.makeDir("third"));
    // The rename left nothing at the path, so a socket file seen here can only be the third
    // engine's. The first engine still runs, bound to the file that now has the other name.
    ASSERT_TRUE(waitForSocketFile(path, 5s));
    EXPECT_EQ(terminate(first), 0);
    EXPECT_EQ(access((path + ".moved").c_str(), F_OK), 0) << "not ours to judge: left";
    ChildProcess laterSender;
    EXPECT_EQ(send(laterSender), 0) << "the third engine's socket survived";
    EXPECT_EQ(terminate(third), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "its own socket is removed at exit";
}

TEST_F(SocketOwnership, OnlyADeadSocketIsReplaced) {
    const std::string file = temp.writeText("notes.txt", "my notes");
    const std::string dir = temp.makeDir("dir");
    const std::string link = temp.file("link");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    for (const std::string& planted : {file, dir, link}) {
        ChildProcess engine;
        SpawnOptions options;
        options.home = temp.root;
        // Spawned directly because start() always passes the fixture's own path, while each round
        // here needs the planted one.
        spawnProgram(engine, "veldrun-sampler", {"--audio", "null", "--socket", planted},
                     temp.root, options);
        EXPECT_EQ(waitForExit(engine, 10s), 1) << planted;
        EXPECT_EQ(readWholeFile(engine.stderrPath),
                  "veldrun-sampler: " + planted + " exists and is not a socket; it is left as it is\n");
    }
    EXPECT_EQ(readWholeFile(file), "my notes");
    struct stat st {};
    EXPECT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // lstat looks at the link itself; stat would follow it to notes.txt and could not tell whether
    // the link had been replaced.
    EXPECT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // An engine killed outright leaves its socket file: the next start replaces it.
    ChildProcess killed;
    start(killed, temp.root);
    ASSERT_TRUE(waitForSocketFile(path, 5s));
    kill(killed.pid, SIGKILL);
    // Collecting the killed process first makes sure nobody listens any more when the next engine
    // tries the path. SIGKILL cannot be caught, so no cleanup ran and the file remains.
    waitForExit(killed, 5s);
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    ChildProcess next;
    start(next, temp.root);
    ChildProcess sender;
    // The stale file already exists, so waiting for a socket file would prove nothing. Only a
    // successful connection shows that the new engine listens; the tries sleep for at most 200 x
    // 10 ms = 2 s.
    for (int i = 0; i < 200 && connectTo(path) < 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(send(sender), 0);
    EXPECT_EQ(terminate(next), 0);
    EXPECT_EQ(withoutStartupLine(readWholeFile(next.stderrPath)), "");
}

// Another user listening at the path first: the clients refuse it and send nothing.
TEST_F(SocketOwnership, ClientsRefuseAServerOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs setpriv and /usr/bin/python3";
    // The listener runs as uid 65534 and has to create both its socket and the heard file in this
    // folder. The sticky bit still keeps it from removing or renaming entries it does not own.
    chmod(temp.root.c_str(), 01777);
    const std::string heard = temp.file("heard");
    // Mode 0666 lets any user connect, so a refusal comes from the client's own check and not from
    // file permissions. The heard file is written only when bytes arrive; a connection closed
    // without data leaves no trace.
    const std::string listener =
        "import os, socket, sys\n"
        "s = socket.socket(socket.AF_UNIX)\n"
        "s.bind(sys.argv[1]); os.chmod(sys.argv[1], 0o666); s.listen()\n"
        "while True:\n"
        "    c, _ = s.accept()\n"
        "    data = c.recv(65536)\n"
        "    if data: open(sys.argv[2], 'ab').write(data)\n"
        "    c.close()\n";
    const pid_t foreign = fork();
    ASSERT_GE(foreign, 0);
    if (foreign == 0) {
        execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
              "/usr/bin/python3", "-c", listener.c_str(), path.c_str(), heard.c_str(), nullptr);
        // Reached only when execl fails. _exit skips the exit handlers and destructors that the
        // child inherited from the test process.
        _exit(127);
    }
    // Ends the listener on every way out of the test, including an early return from a failed
    // ASSERT. setpriv replaces itself with python, so the forked pid is the listener's own.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{foreign};
    ASSERT_TRUE(waitForSocketFile(path, 10s));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Confirms that the user switch took effect; with a socket owned by root the refusals below
    // would not be tested.
    ASSERT_EQ(st.st_uid, 65534u);

    ChildProcess sender;
    EXPECT_EQ(send(sender), 1);
    const std::string sendError = readWholeFile(sender.stderrPath);
    EXPECT_EQ(sendError, "veldrun-send: the server at " + path +
                             " belongs to uid 65534, not to you (uid 0); nothing was sent\n");

    ChildProcess python;
    spawnProgramAt(python, "/usr/bin/python3",
                   {std::string(VELDRUN_SOURCE_DIR) + "/examples/client.py", "--socket", path,
                    "PANIC"},
                   temp.root, SpawnOptions{"", temp.root, "", 0});
    EXPECT_EQ(waitForExit(python, 10s), 1);
    const std::string pythonError = readWholeFile(python.stderrPath);
    // Exactly one line feed means a single-line message, where a Python traceback would span
    // several.
    EXPECT_EQ(std::count(pythonError.begin(), pythonError.end(), '\n'), 1) << pythonError;
    EXPECT_NE(pythonError.find("belongs to uid 65534"), std::string::npos) << pythonError;

    // The engine itself will not take the path from the listener either.
    ChildProcess engine;
    start(engine, temp.root);
    EXPECT_EQ(waitForExit(engine, 10s), 1);
    EXPECT_EQ(readWholeFile(engine.stderrPath),
              "veldrun-sampler: another engine is listening on " + path + "\n");
    // Gives the listener time to store anything it received before the file is read.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(readWholeFile(heard), "") << "nothing reached the other user";
}

}  // namespace
