/*
 * Wraps a fake RtcApi and forwards each override to it with the same arguments and result, but
 * lets two of the calls block first in wait_open. A test closes the gate, starts work on other
 * threads, uses wait_until_held to learn that this work is really stuck inside a call, and then
 * opens the gate. One mutex and one condition variable serve both directions: an arriving call
 * wakes the waiting test, and opening the gate wakes the held calls. A held call has no timeout,
 * so a closed gate must be opened before anything joins the threads behind it.
 */
#pragma once
// The scripted C API with a gate in front of rtcAddRemoteCandidate: while the gate is closed, candidate threads wait
// inside the call, so a test can tear a lane down with candidates in flight. Closed with `hold_creation`, it holds
// rtcCreatePeerConnection too: a lane command waits inside the library.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "fakes/fake_rtc_api.h"

namespace tovanta::lanes::testing {

class GatedRtcApi final : public datachannel::RtcApi {
 public:
  explicit GatedRtcApi(fakes::FakeRtcApi& api) : inner(api) {}
  // Leaves hold_creation_ as it was, so after an earlier close_gate(true) this overload holds
  // creation as well.
  void close_gate() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // Sets both values under one lock. Opening the gate later does not reset hold_creation_;
  // creation then still goes through wait_open, but passes straight on.
  void close_gate(bool hold_creation) {
    std::lock_guard lock(mutex_);
    open_ = false;
    hold_creation_ = hold_creation;
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    // Wakes every waiter, since several held calls and the test thread can be waiting on the same
    // condition variable.
    changed_.notify_all();
  }
  // Waits for real until `count` calls wait at the gate.
  void wait_until_held(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Candidate and creation calls share one count, so one held creation and two held candidates
    // satisfy a count of 3. The comparison is >= because further calls may arrive before this
    // thread wakes.
    changed_.wait(lock, [&] { return held_ >= count; });
  }

  void init_logger(rtcLogLevel level, rtcLogCallbackFunc cb) override { inner.init_logger(level, cb); }
  int set_sctp_settings(const rtcSctpSettings* settings) override { return inner.set_sctp_settings(settings); }
  int create_peer_connection(const rtcConfiguration* config) override {
    // The flag is read once, on entry: a call that saw false goes ahead even if the gate is closed
    // for creation right after. While a call is held, the wrapped fake has not seen it yet.
    if (hold_creation_) wait_open();
    return inner.create_peer_connection(config);
  }
  int delete_peer_connection(int pc) override { return inner.delete_peer_connection(pc); }
  void set_user_pointer(int id, void* ptr) override { inner.set_user_pointer(id, ptr); }
  int set_local_description_callback(int pc, rtcDescriptionCallbackFunc cb) override {
    return inner.set_local_description_callback(pc, cb);
  }
  int set_local_candidate_callback(int pc, rtcCandidateCallbackFunc cb) override {
    return inner.set_local_candidate_callback(pc, cb);
  }
  int set_state_change_callback(int pc, rtcStateChangeCallbackFunc cb) override {
    return inner.set_state_change_callback(pc, cb);
  }
  int set_gathering_state_change_callback(int pc, rtcGatheringStateCallbackFunc cb) override {
    return inner.set_gathering_state_change_callback(pc, cb);
  }
  int set_signaling_state_change_callback(int pc, rtcSignalingStateCallbackFunc cb) override {
    return inner.set_signaling_state_change_callback(pc, cb);
  }
  int set_ice_state_change_callback(int pc, rtcIceStateChangeCallbackFunc cb) override {
    return inner.set_ice_state_change_callback(pc, cb);
  }
  int set_data_channel_callback(int pc, rtcDataChannelCallbackFunc cb) override {
    return inner.set_data_channel_callback(pc, cb);
  }
  int set_local_description(int pc, const char* type) override { return inner.set_local_description(pc, type); }
  int set_remote_description(int pc, const char* sdp, const char* type) override {
    return inner.set_remote_description(pc, sdp, type);
  }
  int add_remote_candidate(int pc, const char* cand, const char* mid) override {
    // Waits before forwarding, so a held candidate reaches the fake only after the gate opens. The
    // caller is blocked meanwhile, which keeps the strings behind cand and mid alive.
    wait_open();
    return inner.add_remote_candidate(pc, cand, mid);
  }
  int get_local_description(int pc, char* buffer, int size) override {
    return inner.get_local_description(pc, buffer, size);
  }
  int get_local_description_type(int pc, char* buffer, int size) override {
    return inner.get_local_description_type(pc, buffer, size);
  }
  int get_selected_candidate_pair(int pc, char* local, int local_size, char* remote, int remote_size) override {
    return inner.get_selected_candidate_pair(pc, local, local_size, remote, remote_size);
  }
  int create_data_channel_ex(int pc, const char* label, const rtcDataChannelInit* init) override {
    return inner.create_data_channel_ex(pc, label, init);
  }
  int delete_data_channel(int dc) override { return inner.delete_data_channel(dc); }
  int set_open_callback(int id, rtcOpenCallbackFunc cb) override { return inner.set_open_callback(id, cb); }
  int set_closed_callback(int id, rtcClosedCallbackFunc cb) override { return inner.set_closed_callback(id, cb); }
  int set_error_callback(int id, rtcErrorCallbackFunc cb) override { return inner.set_error_callback(id, cb); }
  int set_message_callback(int id, rtcMessageCallbackFunc cb) override { return inner.set_message_callback(id, cb); }
  int set_buffered_amount_low_callback(int id, rtcBufferedAmountLowCallbackFunc cb) override {
    return inner.set_buffered_amount_low_callback(id, cb);
  }
  int set_available_callback(int id, rtcAvailableCallbackFunc cb) override {
    return inner.set_available_callback(id, cb);
  }
  int send_message(int id, const char* data, int size) override { return inner.send_message(id, data, size); }
  int get_data_channel_label(int dc, char* buffer, int size) override {
    return inner.get_data_channel_label(dc, buffer, size);
  }
  int get_data_channel_protocol(int dc, char* buffer, int size) override {
    return inner.get_data_channel_protocol(dc, buffer, size);
  }
  int get_data_channel_reliability(int dc, rtcReliability* reliability) override {
    return inner.get_data_channel_reliability(dc, reliability);
  }
  int get_data_channel_stream(int dc) override { return inner.get_data_channel_stream(dc); }

 private:
  // Counts the call before waiting and notifies, or wait_until_held would sleep on. With the gate
  // open, the count rises and falls under one lock, so a call that passes through is never seen as
  // held. The wait gives up the mutex, which lets open_gate in, and the lock is gone before the
  // caller forwards to the fake, so forwarded calls do not run under it.
  void wait_open() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --held_;
  }
  // Not owned: the fake must outlive this wrapper.
  fakes::FakeRtcApi& inner;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  // Atomic because create_peer_connection reads it without taking the mutex.
  std::atomic<bool> hold_creation_ = false;
  std::size_t held_ = 0;  // calls waiting at the gate
};

}  // namespace tovanta::lanes::testing
