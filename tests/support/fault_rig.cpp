// Private sound servers, helper processes and whole-file checks.
#include "fault_rig.h"

#include "audio_rig.h"

#include <netinet/in.h>
#include <sndfile.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace media_test {

namespace fs = std::filesystem;

namespace {

// Runs private sound servers and helper programs as child processes, and checks wave files for
// completeness. Each server has a temporary folder for its setup, log and listings. Commands find
// their server through a PULSE_SERVER value set by env for that one process, so the test's own
// environment is left alone. The constructor writes the setup and launches; Restart launches again
// from the same folder, and the destructor kills the server and removes the folder. Waiting for a
// server, an output line or an exit is done by polling up to a limit.
void Sleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Each byte goes through unsigned char, or values from 0x80 up would be sign-extended and spoil
// the higher bits. The caller makes sure that four bytes exist at this place.
uint32_t Le32(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

}  // namespace

const char kDesktopDevices[] =
    "load-module module-null-sink sink_name=speaker\n"
    "load-module module-null-sink sink_name=micfeed\n"
    "load-module module-remap-source source_name=mic master=micfeed.monitor\n"
    "set-default-sink speaker\n"
    "set-default-source mic\n";

PrivateSoundServer::PrivateSoundServer(const std::string& setup, const std::string& socket) {
    std::string pattern = (fs::temp_directory_path() / "parlaro-server-XXXXXX").string();
    // mkdtemp replaces the X's in place. After a failure folder_ stays empty, and the destructor
    // then removes nothing.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a folder for the sound server";
        return;
    }
    folder_ = pattern;
    std::ofstream setup_file(folder_ + "/setup.pa");
    if (socket.empty()) {
        socket_ = folder_ + "/runtime/pulse/native";  // where the recipe puts it
    } else {
        socket_ = socket;
        fs::create_directories(fs::path(socket_).parent_path());
        std::error_code ignored;
        fs::remove(socket_, ignored);  // left by a server of an earlier test
        // Goes ahead of the caller's lines in the setup. Clients are let in without the server's
        // cookie.
        setup_file << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_
                   << "\n";
    }
    setup_file << setup;
    // Closed before the launch, because the shell feeds this file to the server script and
    // buffered lines would be missing from it.
    setup_file.close();
    Launch();
}

void PrivateSoundServer::KeepSinksPrompt(const std::vector<std::string>& sinks) {
    std::vector<std::string> argv = {"env", "PULSE_SERVER=" + address(), SOUND_SERVER_SCRIPT,
                                     "keep-sinks-prompt"};
    argv.insert(argv.end(), sinks.begin(), sinks.end());
    EXPECT_EQ(RunProgram(argv), 0) << "cannot keep the sinks prompt";
}

void PrivateSoundServer::Restart() {
    // After KillHard pid_ is -1 and only the launch is left to do. The setup file is still in the
    // folder, so the server comes back with the same devices and socket.
    if (pid_ > 0) KillHard();
    Launch();
}

// Script and folder are passed as $0 and $1, so their paths need no quoting inside the command
// text. With exec no shell is left between pid_ and the script. It returns once the server
// answers.
void PrivateSoundServer::Launch() {
    // The one recipe for a private server, shared with the scripts.
    pid_ = Start(
        {"sh", "-c", "exec \"$0\" run \"$1\" <\"$1/setup.pa\"", SOUND_SERVER_SCRIPT, folder_});
    // 200 tries with 25 ms between them allow at least 5 seconds, plus the time pactl itself
    // takes.
    for (int i = 0; i < 200; ++i) {
        if (Pactl({"info"}, "/dev/null") == 0) return;
        Sleep(25);
    }
    ADD_FAILURE() << "the private sound server did not start: "
                  << FileBytes(folder_ + "/server.log");
}

PrivateSoundServer::~PrivateSoundServer() {
    // The sinks' keepers end with it.
    if (pid_ > 0) Finish(pid_, SIGKILL);
    std::error_code ignored;
    // The error_code form keeps a file system error from being thrown out of the destructor.
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

int PrivateSoundServer::Pactl(const std::vector<std::string>& args,
                              const std::string& stdout_path) {
    std::vector<std::string> argv = {"env", "PULSE_SERVER=" + address(), "pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, stdout_path);
}

// Takes the first two fields of each line: "7 module-null-sink sink_name=speaker" gives 7. With
// several modules of one name the first wins; -1 means not loaded or no listing.
int PrivateSoundServer::ModuleIndex(const std::string& name) {
    const std::string listing = folder_ + "/modules.txt";
    if (Pactl({"list", "short", "modules"}, listing) != 0) return -1;
    std::istringstream lines(FileBytes(listing));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        int index = -1;
        std::string module;
        if (fields >> index >> module && module == name) return index;
    }
    return -1;
}

double PrivateSoundServer::HeldSeconds(pid_t pid) {
    const std::string listing = folder_ + "/sink-inputs.txt";
    if (Pactl({"list", "sink-inputs"}, listing) != 0) return -1;
    std::istringstream lines(FileBytes(listing));
    // The closing quote keeps process 12 from matching 123.
    const std::string ours = "application.process.id = \"" + std::to_string(pid) + "\"";
    double buffered = 0, in_sink = 0, found = -1;
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("Buffer Latency: ");
        if (at != std::string::npos) buffered = std::atof(line.c_str() + at + 16) / 1e6;
        at = line.find("Sink Latency: ");
        if (at != std::string::npos) in_sink = std::atof(line.c_str() + at + 14) / 1e6;
        if (line.find(ours) != std::string::npos) found = buffered + in_sink;
    }
    return found;
}

void PrivateSoundServer::KillHard() {
    Finish(pid_, SIGKILL);
    // Marks the server as gone, so neither Restart nor the destructor signals the old process id
    // again.
    pid_ = -1;
}

// Binding to port 0 makes the kernel pick an unused port, and getsockname then reads back which
// one it was.
int FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    close(probe);
    return ntohs(address.sin_port);
}

TunnelledServers::TunnelledServers() {
    const std::string port = std::to_string(FreePort());
    // The far server comes first: its constructor waits until it answers, and only then is the
    // near one told to connect to its port. Sound played to the near default sink travels through
    // the tunnel to the far speaker.
    far = std::make_unique<PrivateSoundServer>(
        "load-module module-native-protocol-tcp auth-anonymous=1 listen=127.0.0.1 port=" + port +
        "\n"
        "load-module module-null-sink sink_name=speaker\n"
        "set-default-sink speaker\n");
    near = std::make_unique<PrivateSoundServer>(
        "load-module module-tunnel-sink-new server=tcp:127.0.0.1:" + port +
        " sink=speaker sink_name=tunnel\n"
        "load-module module-null-sink sink_name=local\n"
        "load-module module-sine-source source_name=mic\n"
        "set-default-sink tunnel\n"
        "set-default-source mic\n");
}

pid_t StartHelper(const std::vector<std::string>& args, const std::string& server_address,
                  const std::string& output_path) {
    std::vector<std::string> argv = {"env"};
    // With an empty address the helper inherits whatever PULSE_SERVER the test has.
    if (!server_address.empty()) argv.push_back("PULSE_SERVER=" + server_address);
    argv.push_back(MEDIA_FAULT_HELPER);
    argv.insert(argv.end(), args.begin(), args.end());
    return Start(argv, output_path);
}

// Reads the whole file anew in each round, so a line written before the call is found too. The
// earliest line that begins with any of the starts is returned; after at least 10 seconds without
// one, the result is empty.
std::string WaitForLine(const std::string& output_path, const std::vector<std::string>& starts) {
    for (int i = 0; i < 1000; ++i) {
        std::istringstream lines(FileBytes(output_path));
        std::string line;
        while (std::getline(lines, line)) {
            for (const auto& start : starts) {
                if (line.rfind(start, 0) == 0) return line;
            }
        }
        Sleep(10);
    }
    return "";
}

// Polls a hundred times per second. A limit of 0 seconds does not poll at all but kills at once.
// The status is meaningful only when the result is true.
bool WaitForExit(pid_t pid, int seconds, int* status) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        Sleep(10);
    }
    Finish(pid, SIGKILL);
    return false;
}

testing::AssertionResult IsCompleteWave(const std::string& path) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
    if (sound == nullptr) {
        return testing::AssertionFailure() << path << " cannot be read: " << sf_strerror(nullptr);
    }
    sf_close(sound);
    const std::string bytes = FileBytes(path);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        return testing::AssertionFailure() << path << " is no RIFF WAVE file";
    }
    // The RIFF size leaves out the first 8 bytes, so a file of 16044 bytes must say 16036. The sum
    // is made in 64 bits so that a huge size cannot wrap round.
    if (Le32(bytes, 4) + 8ULL != bytes.size()) {
        return testing::AssertionFailure() << path << ": the RIFF size says " << Le32(bytes, 4) + 8
                                           << " bytes, the file has " << bytes.size();
    }
    unsigned block_align = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = Le32(bytes, at + 4);
        // The block size lies 12 bytes into the chunk body, after its 8-byte header, hence offsets
        // 20 and 21.
        if (bytes.compare(at, 4, "fmt ") == 0 && at + 22 <= bytes.size()) {
            block_align = static_cast<unsigned char>(bytes[at + 20]) |
                          static_cast<unsigned char>(bytes[at + 21]) << 8;
        }
        if (bytes.compare(at, 4, "data") == 0) {
            if (at + 8 + static_cast<unsigned long long>(size) > bytes.size()) {
                return testing::AssertionFailure() << path << ": the data chunk runs past the end";
            }
            // 16000 bytes in blocks of 2 must match 8000 frames from libsndfile. A data chunk with
            // no fmt chunk before it fails here, as block_align is still 0.
            if (block_align == 0 || size % block_align != 0 ||
                size / block_align != static_cast<unsigned long long>(info.frames)) {
                return testing::AssertionFailure()
                       << path << ": the data chunk holds " << size << " bytes, " << info.frames
                       << " frames of " << block_align << " bytes were read";
            }
            return testing::AssertionSuccess();
        }
        // Chunks start at even offsets, so an odd one is followed by a pad byte: a size of 5 moves
        // on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return testing::AssertionFailure() << path << " has no data chunk";
}

}  // namespace media_test
