#ifndef TOVANTA_DATACHANNEL_LIBRARY_RTC_H
#define TOVANTA_DATACHANNEL_LIBRARY_RTC_H
/* The data-channel library's C API: peer connections and data channels named by integer ids, callbacks with a
 * user pointer, and negative result codes.
 *
 * Threads: every function may be called from any thread, including from inside a callback. Callbacks run on the
 * library's own callback thread, in order per object, never inside the call that caused them. Once
 * rtcDeletePeerConnection or rtcDeleteDataChannel has returned, no callback of that object runs any more. */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTC_ERR_SUCCESS 0
#define RTC_ERR_INVALID -1   /* invalid argument or unknown id */
#define RTC_ERR_FAILURE -2   /* runtime failure */
#define RTC_ERR_NOT_AVAIL -3 /* element not available, or a setting the library cannot honour */
#define RTC_ERR_TOO_SMALL -4 /* buffer too small */

typedef enum {
  RTC_NEW = 0,
  RTC_CONNECTING = 1,
  RTC_CONNECTED = 2,
  RTC_DISCONNECTED = 3,
  RTC_FAILED = 4,
  RTC_CLOSED = 5
} rtcState;

typedef enum {
  RTC_ICE_NEW = 0,
  RTC_ICE_CHECKING = 1,
  RTC_ICE_CONNECTED = 2,
  RTC_ICE_COMPLETED = 3,
  RTC_ICE_FAILED = 4,
  RTC_ICE_DISCONNECTED = 5,
  RTC_ICE_CLOSED = 6
} rtcIceState;

typedef enum { RTC_GATHERING_NEW = 0, RTC_GATHERING_INPROGRESS = 1, RTC_GATHERING_COMPLETE = 2 } rtcGatheringState;

typedef enum {
  RTC_SIGNALING_STABLE = 0,
  RTC_SIGNALING_HAVE_LOCAL_OFFER = 1,
  RTC_SIGNALING_HAVE_REMOTE_OFFER = 2,
  RTC_SIGNALING_HAVE_LOCAL_PRANSWER = 3,
  RTC_SIGNALING_HAVE_REMOTE_PRANSWER = 4
} rtcSignalingState;

typedef enum {
  RTC_LOG_NONE = 0,
  RTC_LOG_FATAL = 1,
  RTC_LOG_ERROR = 2,
  RTC_LOG_WARNING = 3,
  RTC_LOG_INFO = 4,
  RTC_LOG_DEBUG = 5,
  RTC_LOG_VERBOSE = 6
} rtcLogLevel;

typedef enum { RTC_TRANSPORT_POLICY_ALL = 0, RTC_TRANSPORT_POLICY_RELAY = 1 } rtcTransportPolicy;

typedef struct {
  const char** iceServers;
  int iceServersCount;
  const char* proxyServer; /* unsupported: must be null */
  const char* bindAddress; /* gather only on this address; null: every address */
  int certificateType;     /* 0: the default */
  rtcTransportPolicy iceTransportPolicy;
  bool enableIceTcp;
  bool enableIceUdpMux;
  bool disableAutoNegotiation;
  bool forceMediaTransport;
  uint16_t portRangeBegin; /* 0: automatic */
  uint16_t portRangeEnd;
  int mtu;            /* 0: automatic */
  int maxMessageSize; /* 0: the default */
} rtcConfiguration;

typedef struct {
  bool unordered;
  bool unreliable;
  unsigned int maxPacketLifeTime; /* milliseconds; used when unreliable and maxRetransmits is 0 */
  unsigned int maxRetransmits;    /* used when unreliable */
} rtcReliability;

typedef struct {
  rtcReliability reliability;
  const char* protocol; /* null or "": none */
  bool negotiated;
  bool manualStream;
  uint16_t stream; /* used when manualStream */
} rtcDataChannelInit;

typedef struct {
  int recvBufferSize;
  int sendBufferSize;
  int maxChunksOnQueue;
  int initialCongestionWindow;
  int maxBurst;
  int congestionControlModule;
  int delayedSackTimeMs;
  int minRetransmitTimeoutMs;
  int maxRetransmitTimeoutMs;
  int initialRetransmitTimeoutMs;
  int maxRetransmitAttempts;
  int heartbeatIntervalMs;
} rtcSctpSettings;

typedef void (*rtcLogCallbackFunc)(rtcLogLevel level, const char* message);
typedef void (*rtcDescriptionCallbackFunc)(int pc, const char* sdp, const char* type, void* ptr);
typedef void (*rtcCandidateCallbackFunc)(int pc, const char* cand, const char* mid, void* ptr);
typedef void (*rtcStateChangeCallbackFunc)(int pc, rtcState state, void* ptr);
typedef void (*rtcIceStateChangeCallbackFunc)(int pc, rtcIceState state, void* ptr);
typedef void (*rtcGatheringStateCallbackFunc)(int pc, rtcGatheringState state, void* ptr);
typedef void (*rtcSignalingStateCallbackFunc)(int pc, rtcSignalingState state, void* ptr);
typedef void (*rtcDataChannelCallbackFunc)(int pc, int dc, void* ptr);
typedef void (*rtcOpenCallbackFunc)(int id, void* ptr);
typedef void (*rtcClosedCallbackFunc)(int id, void* ptr);
typedef void (*rtcErrorCallbackFunc)(int id, const char* error, void* ptr);
/* size < 0: a text message of -size bytes including its terminating NUL. */
typedef void (*rtcMessageCallbackFunc)(int id, const char* message, int size, void* ptr);
typedef void (*rtcBufferedAmountLowCallbackFunc)(int id, void* ptr);
typedef void (*rtcAvailableCallbackFunc)(int id, void* ptr);

void rtcInitLogger(rtcLogLevel level, rtcLogCallbackFunc cb);
/* Always RTC_ERR_NOT_AVAIL: the transport below cannot be tuned. */
int rtcSetSctpSettings(const rtcSctpSettings* settings);

int rtcCreatePeerConnection(const rtcConfiguration* config);
int rtcDeletePeerConnection(int pc);
void rtcSetUserPointer(int id, void* ptr);

int rtcSetLocalDescriptionCallback(int pc, rtcDescriptionCallbackFunc cb);
int rtcSetLocalCandidateCallback(int pc, rtcCandidateCallbackFunc cb);
int rtcSetStateChangeCallback(int pc, rtcStateChangeCallbackFunc cb);
int rtcSetGatheringStateChangeCallback(int pc, rtcGatheringStateCallbackFunc cb);
int rtcSetSignalingStateChangeCallback(int pc, rtcSignalingStateCallbackFunc cb);
int rtcSetIceStateChangeCallback(int pc, rtcIceStateChangeCallbackFunc cb);
int rtcSetDataChannelCallback(int pc, rtcDataChannelCallbackFunc cb);

int rtcSetLocalDescription(int pc, const char* type);
int rtcSetRemoteDescription(int pc, const char* sdp, const char* type);
int rtcAddRemoteCandidate(int pc, const char* cand, const char* mid);

/* Sized getters: a null buffer (or size 0) gives the size needed including the NUL; a smaller buffer gives
 * RTC_ERR_TOO_SMALL; nothing to give yet RTC_ERR_NOT_AVAIL. */
int rtcGetLocalDescription(int pc, char* buffer, int size);
int rtcGetLocalDescriptionType(int pc, char* buffer, int size);
int rtcGetSelectedCandidatePair(int pc, char* local, int localSize, char* remote, int remoteSize);

int rtcCreateDataChannelEx(int pc, const char* label, const rtcDataChannelInit* init);
int rtcDeleteDataChannel(int dc);
int rtcSetOpenCallback(int id, rtcOpenCallbackFunc cb);
int rtcSetClosedCallback(int id, rtcClosedCallbackFunc cb);
int rtcSetErrorCallback(int id, rtcErrorCallbackFunc cb);
int rtcSetMessageCallback(int id, rtcMessageCallbackFunc cb);
int rtcSetBufferedAmountLowCallback(int id, rtcBufferedAmountLowCallbackFunc cb);
int rtcSetAvailableCallback(int id, rtcAvailableCallbackFunc cb);
/* size >= 0: binary message of size bytes; size < 0: text message up to its NUL. */
int rtcSendMessage(int id, const char* data, int size);
int rtcGetDataChannelLabel(int dc, char* buffer, int size);
int rtcGetDataChannelProtocol(int dc, char* buffer, int size);
int rtcGetDataChannelReliability(int dc, rtcReliability* reliability);
int rtcGetDataChannelStream(int dc);

#ifdef __cplusplus
}
#endif

#endif
