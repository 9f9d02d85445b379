// A headless VNC viewer for bench/broadcast_vs_vnc. Usage: vnc_viewer <host> <port> <seconds>. Connects, takes
// updates as fast as the server sends them and, after every finished update, reads the two copies of the frame
// counter the page painter draws at the left of the top and bottom edges (16 blocks of 32 pixels, white for a set
// bit). A frame counts only when both copies agree: an update that shows parts of two drawn frames is no frame.
// Prints JSON lines on stdout: {"frame":n,"unix_ms":t} the first time a whole frame shows, {"torn":n} for every
// finished update whose copies disagree (n: the count so far), and {"bytes":b,"unix_ms":t} twice a second (bytes
// read by this process so far). Ends after <seconds>, or at once when the connection fails.

#include <rfb/rfbclient.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr int kBlock = 32;
constexpr int kBits = 16;

std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

long long bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

void quiet(const char*, ...) {}

long long last_frame = -1;
long long torn = 0;

std::uint32_t counter_at(const rfbClient* client, int top) {
  std::uint32_t frame = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    const std::uint8_t* pixel =
        client->frameBuffer +
        (static_cast<std::size_t>(top + kBlock / 2) * client->width + bit * kBlock + kBlock / 2) * 4;
    if ((pixel[0] + pixel[1] + pixel[2]) / 3 > 128) frame |= 1u << bit;
  }
  return frame;
}

void finished_update(rfbClient* client) {
  if (client->width < kBits * kBlock || client->height < 2 * kBlock) return;
  const std::uint32_t frame = counter_at(client, 0);
  if (frame != counter_at(client, client->height - kBlock)) {
    std::printf("{\"torn\":%lld}\n", ++torn);
    std::fflush(stdout);
    return;
  }
  if (frame == last_frame) return;
  last_frame = frame;
  std::printf("{\"frame\":%u,\"unix_ms\":%lld}\n", frame, static_cast<long long>(unix_ms()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vnc_viewer <host> <port> <seconds>\n");
    return 2;
  }
  rfbClientLog = rfbClientErr = quiet;
  rfbClient* client = rfbGetClient(8, 3, 4);
  client->serverHost = strdup(argv[1]);
  client->serverPort = std::stoi(argv[2]);
  client->FinishedFrameBufferUpdate = finished_update;
  int no_args = 1;
  if (!rfbInitClient(client, &no_args, argv)) return 1;  // frees the client on failure
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(argv[3]));
  auto next_bytes = std::chrono::steady_clock::now();
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    const int waiting = WaitForMessage(client, 50'000);
    if (waiting < 0 || (waiting > 0 && !HandleRFBServerMessage(client))) {
      status = 1;
      break;
    }
    if (std::chrono::steady_clock::now() >= next_bytes) {
      std::printf("{\"bytes\":%lld,\"unix_ms\":%lld}\n", bytes_read(), static_cast<long long>(unix_ms()));
      std::fflush(stdout);
      next_bytes += std::chrono::milliseconds(500);
    }
  }
  rfbClientCleanup(client);
  return status;
}
