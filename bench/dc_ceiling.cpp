// The data channel's ceiling on this machine: two webrtcbin peers in one
// process, on loopback, exchanging 16 KiB and a one-byte answer in turn (the
// file transfer's stop-and-wait), with nothing else around them: no media,
// no main loop in between, each answer sent from the channel's own callback.
//
//   dc-ceiling [megabytes] [--via-main] [--two-processes] [--windowed]   (default 200)
//
// With --windowed the sender keeps up to 4 MiB unanswered and at most 1 MiB
// waiting in the channel (going on at bufferedamountlow, 256 KiB), and the
// receiver answers once per 256 KiB: the windowed file transfer's pacing.
//
// With --via-main every message is answered from the main loop instead, as
// an application that handles messages on its main thread does: the
// difference is the cost of those hops. With --two-processes the answering
// peer runs in a process of its own, as the partner does (descriptions and
// candidates cross a socket pair).
//
// Prints one line: "ceiling: <MB> MB in <s> s = <MB/s> MB/s (<n> round trips/s)".
#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

constexpr gsize kChunk = 16384;
// The windowed pacing, as the application's file transfer has it.
constexpr long kWindowChunks = 256;
constexpr guint64 kBufferHigh = 1024 * 1024, kBufferLow = 256 * 1024;
constexpr long kAckEvery = 16;

struct Peer {
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  GstWebRTCDataChannel* channel = nullptr;  // the sender's own channel
  Peer* other = nullptr;
};

struct Run {
  Peer offerer, answerer;
  GBytes* chunk = nullptr;
  long chunks = 0;
  std::atomic<long> answered{0};
  gint64 start = 0, end = 0;
  GMainLoop* loop = nullptr;
};

Run run;
bool viaMain = false;
bool windowed = false;
std::mutex pumpMutex;
long sent = 0;          // windowed: chunks handed to the channel
long received = 0;      // windowed receiver: chunks that arrived
// Two processes: the socket to the other one; -1 when both peers are here.
int linkFd = -1;
std::mutex linkMutex;
std::string linkBuffer;

void Fail(const char* what);

// One frame to the other process: "<kind> <length>\n<text>".
void SendFrame(const std::string& kind, const std::string& text) {
  std::lock_guard lock(linkMutex);
  const std::string frame = kind + " " + std::to_string(text.size()) + "\n" + text;
  for (size_t done = 0; done < frame.size();) {
    const ssize_t n = write(linkFd, frame.data() + done, frame.size() - done);
    if (n <= 0) Fail("the other process went away");
    done += size_t(n);
  }
}

// Runs `fn` here, or on the main loop when asked to.
void Answer(GSourceFunc fn, gpointer data) {
  if (viaMain)
    g_main_context_invoke(nullptr, fn, data);
  else
    fn(data);
}

void Fail(const char* what) {
  std::fprintf(stderr, "dc-ceiling: %s\n", what);
  std::exit(1);
}

void SendChunk() {
  GError* err = nullptr;
  if (!gst_webrtc_data_channel_send_data_full(run.offerer.channel, run.chunk, &err)) Fail("send failed");
}

// Windowed sender: as many chunks as the window and the buffer allow.
void Pump() {
  std::lock_guard lock(pumpMutex);
  const long acked = run.answered.load() * kAckEvery;
  guint64 buffered = 0;
  g_object_get(run.offerer.channel, "buffered-amount", &buffered, nullptr);
  while (sent < run.chunks && sent - acked < kWindowChunks && buffered < kBufferHigh) {
    SendChunk();
    ++sent;
    buffered += kChunk;
  }
}
gboolean PumpOnce(gpointer) {
  Pump();
  return G_SOURCE_REMOVE;
}
void OnBufferedLow(GstWebRTCDataChannel*, gpointer) { Answer(PumpOnce, nullptr); }

// Sender: each answer brings the next chunk.
gboolean NextChunk(gpointer) {
  if (windowed) {
    const long acked = ++run.answered * kAckEvery;
    if (acked >= run.chunks) {
      run.end = g_get_monotonic_time();
      g_main_loop_quit(run.loop);
    } else {
      Pump();
    }
    return G_SOURCE_REMOVE;
  }
  const long n = ++run.answered;
  if (n < run.chunks) {
    SendChunk();
  } else if (n == run.chunks) {
    run.end = g_get_monotonic_time();
    g_main_loop_quit(run.loop);
  }
  return G_SOURCE_REMOVE;
}
void OnAnswerByte(GstWebRTCDataChannel*, gchar*, gpointer) { Answer(NextChunk, nullptr); }

void OnOpen(GstWebRTCDataChannel*, gpointer) {
  run.start = g_get_monotonic_time();
  if (windowed)
    Answer(PumpOnce, nullptr);
  else
    SendChunk();
}

// Receiver: one byte back for every chunk.
gboolean AnswerChunk(gpointer channel) {
  GError* err = nullptr;
  if (!gst_webrtc_data_channel_send_string_full(static_cast<GstWebRTCDataChannel*>(channel), "D", &err))
    Fail("answer failed");
  return G_SOURCE_REMOVE;
}
void OnChunk(GstWebRTCDataChannel* channel, GBytes*, gpointer) {
  // Windowed: one answer per kAckEvery chunks (the count is a multiple).
  if (windowed && ++received % kAckEvery != 0) return;
  Answer(AnswerChunk, channel);
}

void OnDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer) {
  g_signal_connect(channel, "on-message-data", G_CALLBACK(OnChunk), nullptr);
}

void OnIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  Peer* self = static_cast<Peer*>(data);
  if (linkFd >= 0)
    SendFrame("cand", std::to_string(mline) + " " + candidate);
  else
    g_signal_emit_by_name(self->other->webrtc, "add-ice-candidate", mline, candidate);
}

std::string Text(GstWebRTCSessionDescription* desc) {
  gchar* text = gst_sdp_message_as_text(desc->sdp);
  std::string out = text;
  g_free(text);
  return out;
}

GstWebRTCSessionDescription* Parse(GstWebRTCSDPType type, const std::string& text) {
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(text.c_str(), &sdp) != GST_SDP_OK) Fail("bad description");
  return gst_webrtc_session_description_new(type, sdp);
}

GstWebRTCSessionDescription* Reply(GstPromise* promise, const char* field) {
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) Fail("no reply to a description request");
  const GstStructure* reply = gst_promise_get_reply(promise);
  GstWebRTCSessionDescription* desc = nullptr;
  if (reply != nullptr) gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
  if (desc == nullptr) {
    GError* err = nullptr;
    if (reply != nullptr) gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
    std::fprintf(stderr, "dc-ceiling: no %s: %s\n", field, err != nullptr ? err->message : "no reply");
    std::exit(1);
  }
  gst_promise_unref(promise);
  return desc;
}

void OnAnswerCreated(GstPromise* promise, gpointer) {
  GstWebRTCSessionDescription* answer = Reply(promise, "answer");
  g_signal_emit_by_name(run.answerer.webrtc, "set-local-description", answer, nullptr);
  if (linkFd >= 0)
    SendFrame("answer", Text(answer));
  else
    g_signal_emit_by_name(run.offerer.webrtc, "set-remote-description", answer, nullptr);
  gst_webrtc_session_description_free(answer);
}

void OnOfferApplied(GstPromise* promise, gpointer) {
  gst_promise_unref(promise);
  g_signal_emit_by_name(run.answerer.webrtc, "create-answer", nullptr,
                        gst_promise_new_with_change_func(OnAnswerCreated, nullptr, nullptr));
}

void OnOfferCreated(GstPromise* promise, gpointer) {
  GstWebRTCSessionDescription* offer = Reply(promise, "offer");
  g_signal_emit_by_name(run.offerer.webrtc, "set-local-description", offer, nullptr);
  if (linkFd >= 0)
    SendFrame("offer", Text(offer));
  else
    g_signal_emit_by_name(run.answerer.webrtc, "set-remote-description", offer,
                          gst_promise_new_with_change_func(OnOfferApplied, nullptr, nullptr));
  gst_webrtc_session_description_free(offer);
}

// As the application does: loopback only, no TCP candidates, no UPnP.
void Build(Peer& p) {
  p.pipeline = gst_pipeline_new(nullptr);
  p.webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (p.webrtc == nullptr) Fail("webrtcbin is not installed");
  gst_bin_add(GST_BIN(p.pipeline), p.webrtc);
  g_object_set(p.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  GstWebRTCICE* ice = nullptr;
  g_object_get(p.webrtc, "ice-agent", &ice, nullptr);
  g_object_set(ice, "ice-tcp", FALSE, nullptr);
  GObject* agent = nullptr;
  g_object_get(ice, "agent", &agent, nullptr);
  if (agent != nullptr) {
    g_object_set(agent, "upnp", FALSE, nullptr);
    g_object_unref(agent);
  }
  gboolean added = FALSE;
  g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
  gst_object_unref(ice);
  g_signal_connect(p.webrtc, "on-ice-candidate", G_CALLBACK(OnIceCandidate), &p);
}

// Frames from the other process, on the main loop.
gboolean OnLink(GIOChannel*, GIOCondition, gpointer) {
  char buf[65536];
  const ssize_t n = read(linkFd, buf, sizeof buf);
  if (n <= 0) {
    g_main_loop_quit(run.loop);  // the other process is done
    return G_SOURCE_REMOVE;
  }
  linkBuffer.append(buf, size_t(n));
  for (;;) {
    const size_t eol = linkBuffer.find('\n');
    if (eol == std::string::npos) break;
    const std::string head = linkBuffer.substr(0, eol);
    const size_t space = head.find(' ');
    const size_t length = std::stoul(head.substr(space + 1));
    if (linkBuffer.size() < eol + 1 + length) break;
    const std::string kind = head.substr(0, space), text = linkBuffer.substr(eol + 1, length);
    linkBuffer.erase(0, eol + 1 + length);
    if (kind == "offer") {
      GstWebRTCSessionDescription* offer = Parse(GST_WEBRTC_SDP_TYPE_OFFER, text);
      g_signal_emit_by_name(run.answerer.webrtc, "set-remote-description", offer,
                            gst_promise_new_with_change_func(OnOfferApplied, nullptr, nullptr));
      gst_webrtc_session_description_free(offer);
    } else if (kind == "answer") {
      GstWebRTCSessionDescription* answer = Parse(GST_WEBRTC_SDP_TYPE_ANSWER, text);
      g_signal_emit_by_name(run.offerer.webrtc, "set-remote-description", answer, nullptr);
      gst_webrtc_session_description_free(answer);
    } else if (kind == "cand") {
      const size_t sep = text.find(' ');
      GstElement* local = run.offerer.webrtc != nullptr ? run.offerer.webrtc : run.answerer.webrtc;
      g_signal_emit_by_name(local, "add-ice-candidate", guint(std::stoul(text.substr(0, sep))),
                            text.substr(sep + 1).c_str());
    }
  }
  return G_SOURCE_CONTINUE;
}

gboolean GiveUp(gpointer) {
  Fail("the data channel did not carry everything within the time limit");
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  double megabytes = 200.0;
  bool twoProcesses = false;
  bool answerer = false;  // the answering process of --two-processes
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--via-main") {
      viaMain = true;
    } else if (a == "--windowed") {
      windowed = true;
    } else if (a == "--two-processes") {
      twoProcesses = true;
    } else if (a == "--answerer" && i + 1 < argc) {
      answerer = true;
      linkFd = std::atoi(argv[++i]);
    } else {
      megabytes = std::atof(argv[i]);
    }
  }
  run.loop = g_main_loop_new(nullptr, FALSE);
  if (answerer) {
    Build(run.answerer);
    g_signal_connect(run.answerer.webrtc, "on-data-channel", G_CALLBACK(OnDataChannel), nullptr);
    gst_element_set_state(run.answerer.pipeline, GST_STATE_PLAYING);
    GIOChannel* io = g_io_channel_unix_new(linkFd);
    g_io_add_watch(io, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), OnLink, nullptr);
    g_main_loop_run(run.loop);
    std::_Exit(0);
  }
  if (twoProcesses) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) Fail("no socket pair");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    std::string self = "/proc/self/exe";
    char* childArgv[] = {argv[0], const_cast<char*>("--answerer"), const_cast<char*>("3"),
                         const_cast<char*>(viaMain ? "--via-main" : "--"),
                         const_cast<char*>(windowed ? "--windowed" : "--"), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), &actions, nullptr, childArgv, environ) != 0) Fail("cannot start");
    close(pair[1]);
    linkFd = pair[0];
    GIOChannel* io = g_io_channel_unix_new(linkFd);
    g_io_add_watch(io, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), OnLink, nullptr);
  }
  run.chunks = static_cast<long>(megabytes * 1e6 / double(kChunk)) + 1;
  if (windowed) run.chunks = (run.chunks + kAckEvery - 1) / kAckEvery * kAckEvery;
  std::string payload(kChunk, 'x');
  run.chunk = g_bytes_new(payload.data(), payload.size());

  run.offerer.other = &run.answerer;
  run.answerer.other = &run.offerer;
  Build(run.offerer);
  if (!twoProcesses) {
    Build(run.answerer);
    g_signal_connect(run.answerer.webrtc, "on-data-channel", G_CALLBACK(OnDataChannel), nullptr);
    gst_element_set_state(run.answerer.pipeline, GST_STATE_READY);
  }

  // The channel is made in READY, as the application makes it.
  gst_element_set_state(run.offerer.pipeline, GST_STATE_READY);
  GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
  g_signal_emit_by_name(run.offerer.webrtc, "create-data-channel", "bench", options, &run.offerer.channel);
  gst_structure_free(options);
  if (run.offerer.channel == nullptr) Fail("no data channel");
  g_signal_connect(run.offerer.channel, "on-open", G_CALLBACK(OnOpen), nullptr);
  g_signal_connect(run.offerer.channel, "on-message-string", G_CALLBACK(OnAnswerByte), nullptr);
  g_object_set(run.offerer.channel, "buffered-amount-low-threshold", kBufferLow, nullptr);
  g_signal_connect(run.offerer.channel, "on-buffered-amount-low", G_CALLBACK(OnBufferedLow), nullptr);
  if (!twoProcesses) gst_element_set_state(run.answerer.pipeline, GST_STATE_PLAYING);
  gst_element_set_state(run.offerer.pipeline, GST_STATE_PLAYING);
  // One offer, made by the side that owns the channel, as the host does.
  g_signal_emit_by_name(run.offerer.webrtc, "create-offer", nullptr,
                        gst_promise_new_with_change_func(OnOfferCreated, nullptr, nullptr));

  g_timeout_add_seconds(600, GiveUp, nullptr);
  g_main_loop_run(run.loop);

  const double seconds = double(run.end - run.start) / 1e6;
  const double bytes = double(run.chunks) * double(kChunk);
  std::string label = "ceiling";
  if (twoProcesses) label += " in two processes";
  if (viaMain) label += " through the main loop";
  if (windowed) label = "windowed " + label;
  std::printf("%s: %.1f MB in %.2f s = %.2f MB/s (%.0f round trips/s)\n", label.c_str(), bytes / 1e6, seconds,
              bytes / 1e6 / seconds, double(run.chunks) / seconds);
  std::fflush(stdout);
  // Like the application, no teardown beyond this: the process ends here
  // (and the answering process with the socket).
  std::_Exit(0);
}
