/*
 * Runs the network commands by name through the dispatcher and compares their replies with literal
 * text, so the spelling and order of the JSON keys are part of what is checked. The machine behind
 * the commands is a fake that each test fills with adapters. The transport behind the HTTP posts
 * fails the test if it is ever reached, which proves that bad arguments are refused before
 * anything is sent. A command that fails is seen as its error text after "rejected: ".
 */
#include <gtest/gtest.h>

#include "commands/network.h"
#include "fakes/capture_sink.h"
#include "fakes/fake_network_adapters.h"
#include "fakes/test_telemetry.h"
#include "ipc/ipc_fixture.h"

namespace tovanta::commands {
namespace {

using ipc::testing::IpcTest;

// The argument checks of the HTTP posts come before any exchange: a call that reaches the transport here is a fault.
struct UnreachableTransport final : platform::HttpTransport {
  // ADD_FAILURE records the fault without ending the test, so an error is still returned and the
  // command can finish its reply.
  std::expected<platform::HttpTransportResponse, platform::HttpTransportError> exchange(
      const platform::HttpTransportRequest& request) const override {
    ADD_FAILURE() << "unexpected exchange with " << request.url;
    return std::unexpected(platform::HttpTransportError{platform::HttpTransportError::Stage::send, "unreachable"});
  }
};

// Keeps a handle on what the commands were given, so that a test can change the machine or read
// the log between two calls.
class NetworkCommandsTest : public IpcTest {
 protected:
  fakes::TestTelemetry telemetry;
  fakes::ScopedCapture capture;
  // Shared with the registered commands, which is why adapters added after SetUp are seen by the
  // next call.
  std::shared_ptr<fakes::FakeNetworkAdapters> machine = std::make_shared<fakes::FakeNetworkAdapters>();

  void SetUp() override {
    register_network_commands(commands,
                              {machine, std::make_shared<UnreachableTransport>(), telemetry.failure_recorder()});
  }
};

TEST_F(NetworkCommandsTest, RegistrationsMatchTheCommandTable) { EXPECT_TRUE(commands.validate(states)); }

TEST_F(NetworkCommandsTest, LocalIpIsTheFirstNonVpnIpv4Address) {
  machine->add("NordLynx", 2, {"10.5.0.2"});
  machine->add("Loopback", 1, {"127.0.0.1"}).unicast_addresses.emplace_back(fakes::ipv6_link_local(1));
  machine->add("vEthernet (WSL)", 5, {"172.20.0.1"}).up = false;  // neither the virtual list nor the up test apply
  machine->add("Wi-Fi", 6, {"192.168.1.30"});

  // The first usable address in listing order wins. The VPN and the loopback adapter are passed
  // over, and the virtual adapter comes before Wi-Fi, so it is chosen even though it is down. The
  // LAN preference plays no part in this command.
  EXPECT_EQ(answer("get_local_ip", Json::object()), R"("172.20.0.1")");
  const auto records = capture.sink().records();
  // Two records are all there is: the loopback adapter is passed over without a line, and the
  // search ends at the first hit, before Wi-Fi.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "[System] Skipping VPN adapter for local IP: NordLynx");
  EXPECT_EQ(records[1].message, "[System] Selected local IP: 172.20.0.1 (from vEthernet (WSL))");
  EXPECT_EQ(records[1].target, "Tovanta::commands::system");
}

TEST_F(NetworkCommandsTest, LocalIpFailuresAreRecordedForTelemetry) {
  machine->add("NordLynx", 2, {"10.5.0.2"});
  // With only a VPN adapter the command fails instead of falling back to the VPN's address.
  EXPECT_EQ(answer("get_local_ip", Json::object()), "rejected: No valid non-VPN network interface found");
  EXPECT_TRUE(capture.sink().contains("get_local_ip failed: No valid non-VPN network interface found"));

  // A listing that fails must stay distinct from a listing without a usable adapter, so the
  // system's own message is carried into the error.
  machine->adapters_failure = platform::AdapterError{12, "Cannot allocate memory (os error 12)"};
  EXPECT_EQ(answer("get_local_ip", Json::object()),
            "rejected: Failed to list network interfaces: Cannot allocate memory (os error 12)");
  EXPECT_TRUE(capture.sink().contains(
      "get_local_ip failed: Failed to list network interfaces: Cannot allocate memory (os error 12)"));
}

TEST_F(NetworkCommandsTest, DiagnosticsPutThePreferredRowFirst) {
  machine->add("Intel(R) Wi-Fi 6 AX201", 3, {"192.168.1.30"}, platform::kIfTypeWireless);
  machine->add("NordLynx", 4, {"10.5.0.2"});
  machine->add("이더넷", 7, {"192.168.0.20"});
  machine->add("Docker", 9, {"172.17.0.1"});
  machine->route_index = 7;

  // The Ethernet row was added third but comes first, because the route has index 7; the others
  // keep their listing order. The VPN is left out, which makes the count 3. The two flags don't
  // exclude each other: the Intel adapter is both Wi-Fi and Ethernet, so it is counted in
  // wifi_count and again in ethernet_count, giving 1 and 2.
  EXPECT_EQ(answer("get_network_diagnostics", Json::object()),
            R"({"interfaces":[)"
            R"({"name":"이더넷","ip":"192.168.0.20","subnet":"192.168.0","is_wifi":false,"is_ethernet":true,)"
            R"("is_lan_preferred":true},)"
            R"({"name":"Intel(R) Wi-Fi 6 AX201","ip":"192.168.1.30","subnet":"192.168.1","is_wifi":true,)"
            R"("is_ethernet":true,"is_lan_preferred":false},)"
            R"({"name":"Docker","ip":"172.17.0.1","subnet":"172.17.0","is_wifi":false,"is_ethernet":false,)"
            R"("is_lan_preferred":false}],)"
            R"("preferred_lan_ip":"192.168.0.20","preferred_lan_subnet":"192.168.0","interface_count":3,)"
            R"("wifi_count":1,"ethernet_count":2})");
  // The logged text wraps an address as Some("...") and writes None where there is none, and the
  // tests compare that form literally.
  EXPECT_TRUE(capture.sink().contains("[Network] Preferred LAN interface IP: Some(\"192.168.0.20\")"));
  EXPECT_TRUE(capture.sink().contains("[Network] Skipping VPN adapter in interface list: NordLynx"));
  EXPECT_TRUE(capture.sink().contains(
      "[Network] Interface: Intel(R) Wi-Fi 6 AX201 (192.168.1.30) - WiFi: true, Ethernet: true, Preferred: false"));
  EXPECT_TRUE(capture.sink().contains("[Network] Preferred LAN IP: 192.168.0.20 (subnet: 192.168.0)"));
  EXPECT_TRUE(capture.sink().contains(
      "[Network] Diagnostics: 3 interfaces (1 WiFi, 2 Ethernet), preferred LAN subnet: Some(\"192.168.0\")"));
  EXPECT_EQ(machine->adapter_reads, 5);  // two choices of two reads each, and the listing
}

TEST_F(NetworkCommandsTest, DiagnosticsAndPreferredIpWithoutAnyLan) {
  machine->add("NordLynx", 4, {"10.5.0.2"});
  // A machine with nothing but a VPN still gets a complete reply: an empty list, nulls and zero
  // counts, with each key present.
  EXPECT_EQ(answer("get_network_diagnostics", Json::object()),
            R"({"interfaces":[],"preferred_lan_ip":null,"preferred_lan_subnet":null,"interface_count":0,)"
            R"("wifi_count":0,"ethernet_count":0})");
  // No preferred address is a successful answer of null, unlike get_local_ip, which is rejected in
  // the same situation.
  EXPECT_EQ(answer("get_preferred_lan_ip", Json::object()), "null");
  EXPECT_TRUE(capture.sink().contains("[Network] Could not determine preferred LAN IP"));
  EXPECT_TRUE(capture.sink().contains("preferred LAN subnet: None"));

  machine->add("Ethernet", 7, {"10.0.0.8"});
  // The adapter was added after the first calls, so this also shows that the earlier answer was
  // not remembered.
  EXPECT_EQ(answer("get_preferred_lan_ip", Json::object()), R"("10.0.0.8")");
}

TEST_F(NetworkCommandsTest, DefaultRouteLinkReply) {
  auto& wifi = machine->add("Wi-Fi", 3, {"192.168.1.30"}, platform::kIfTypeWireless);
  // Zero and the largest 64-bit value both stand for an unknown speed, so they have to come out as
  // null and not as numbers. The link itself remains available.
  wifi.transmit_link_speed = 0;
  wifi.receive_link_speed = UINT64_MAX;
  machine->route_index = 3;
  EXPECT_EQ(answer("network_default_route_link_info", Json::object()),
            R"({"available":true,"ifType":71,"wireless":true,"transmitLinkSpeedBps":null,"receiveLinkSpeedBps":null})");

  // With the type changed and real speeds set, the same adapter reports type 6, is no longer
  // wireless and gives its speeds as plain numbers.
  machine->list[0].if_type = platform::kIfTypeEthernet;
  machine->list[0].transmit_link_speed = machine->list[0].receive_link_speed = 1'000'000'000;
  EXPECT_EQ(
      answer("network_default_route_link_info", Json::object()),
      R"({"available":true,"ifType":6,"wireless":false,"transmitLinkSpeedBps":1000000000,"receiveLinkSpeedBps":1000000000})");

  machine->route_index.reset();
  // Without a default route the keys remain and their values turn to null; "available" is the
  // field to test first.
  EXPECT_EQ(
      answer("network_default_route_link_info", Json::object()),
      R"({"available":false,"ifType":null,"wireless":null,"transmitLinkSpeedBps":null,"receiveLinkSpeedBps":null})");
}

TEST(Ipv4SubnetPrefix, TakesThreeOfExactlyFourPieces) {
  EXPECT_EQ(ipv4_subnet_prefix("192.168.0.10"), "192.168.0");
  EXPECT_EQ(ipv4_subnet_prefix("10.0.0.1"), "10.0.0");
  EXPECT_EQ(ipv4_subnet_prefix("10.0.0"), "");
  // Five pieces give an empty prefix, not the first three; the text has to split into exactly
  // four.
  EXPECT_EQ(ipv4_subnet_prefix("1.2.3.4.5"), "");
  EXPECT_EQ(ipv4_subnet_prefix(""), "");
}

// The defaults are a valid empty header list and body, so a row of the table only spells out the
// argument it breaks.
Json raw_args(std::string method, std::string url, Json headers = Json::array(), std::string body = "") {
  return Json{{"method", method}, {"url", url}, {"headers", headers}, {"bodyBase64", body}};
}

// Headers come last here, unlike in the raw helper, so that the rows about parts can leave them
// out.
Json multipart_args(std::string url, Json text_parts, Json file_parts, Json headers = Json::array()) {
  return Json{{"url", url}, {"headers", headers}, {"textParts", text_parts}, {"fileParts", file_parts}};
}

Json file_part(std::string name, std::string filename, std::string mime, std::string base64) {
  return Json{{"name", name}, {"filename", filename}, {"mimeType", mime}, {"bodyBase64", base64}};
}

// A fault in any argument must reject the call on its own, and the transport of this fixture turns
// a missed check into a test failure.
TEST_F(NetworkCommandsTest, RawPostChecksComeBeforeAnyExchange) {
  const std::pair<Json, std::string> cases[] = {
      {raw_args("POST", "HTTP://example.com/"), "http_post_raw: url must be http or https"},
      {raw_args("POST", "ftp://example.com/"), "http_post_raw: url must be http or https"},
      {raw_args("PO ST", "http://example.com/"), "http_post_raw: bad method: invalid HTTP method"},
      {raw_args("", "http://example.com/"), "http_post_raw: bad method: invalid HTTP method"},
      {raw_args("POST", "http://example.com/", Json::array(), "QUJD!"),
       "http_post_raw: invalid base64: invalid character '!' at offset 4"},
      {raw_args("POST", "http://example.com/", Json::array({Json::array({"X Bad", "1"})})),
       "http_post_raw: bad header name X Bad: invalid HTTP header name"},
      {raw_args("POST", "http://example.com/", Json::array({Json::array({"X-Note", "a\r\nInjected: 1"})})),
       "http_post_raw: bad header value X-Note: failed to parse header value"},
      {raw_args("POST", "http://example.com/", Json::array({Json::array({"X-Note"})})),
       "invalid args `headers` for command `http_post_raw`: invalid length 1, expected a tuple of size 2"},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(args.dump());
    // The whole message is compared, so a row also shows which check was the one to fire.
    EXPECT_EQ(answer("http_post_raw", args), "rejected: " + error);
  }
}

TEST_F(NetworkCommandsTest, MultipartChecksComeBeforeAnyExchange) {
  // A valid text and a valid file to pair with a broken argument, so that a row fails for the one
  // reason it is about.
  const Json ok_text = Json::array({Json{{"name", "room"}, {"value", "A1"}}});
  const Json ok_file = Json::array({file_part("file", "a.txt", "text/plain", "QUJD")});
  // 5242881 / 3 is exactly 1747627, and that many groups of four characters need no padding, so
  // the text is 6990508 characters long and decodes to one byte over the limit.
  const std::string oversize(5'242'881 / 3 * 4, 'A');  // exactly 5242881 zero bytes
  // In most rows a single argument is wrong. The oversize row has two faults, an unnamed text and
  // a file that is too large, and the file's error has to win. "QQ=" is a group cut short,
  // reported at offset 2 where its padding starts. The last row gives a text part as an array
  // instead of an object; the array is read by position and is one element short.
  const std::pair<Json, std::string> cases[] = {
      {multipart_args("ftp://x/", ok_text, ok_file), "http_post_raw: url must be http or https"},
      {multipart_args("http://x/", Json::array({Json{{"name", "a\"b"}, {"value", ""}}}), ok_file),
       "http_post_multipart: bad text name"},
      {multipart_args("http://x/", ok_text, Json::array({file_part("", "a", "", "")})),
       "http_post_multipart: bad file name"},
      {multipart_args("http://x/", ok_text, Json::array({file_part("f", "", "", "")})),
       "http_post_multipart: bad filename"},
      {multipart_args("http://x/", ok_text, Json::array({file_part("f", "a\\b", "", "")})),
       "http_post_multipart: bad filename"},
      {multipart_args("http://x/", ok_text, Json::array({file_part("f", "a", "text/plain\r\nX: 1", "")})),
       "http_post_multipart: bad mime type"},
      {multipart_args("http://x/", ok_text, Json::array({file_part("f", "a", "", "QQ=")})),
       "http_post_multipart: invalid base64: invalid padding at offset 2"},
      {multipart_args("http://x/", Json::array({Json{{"name", "n"}, {"value", "a\nb"}}}), ok_file),
       "http_post_multipart: text value contains newline"},
      // The size check of a file part runs before any text part is looked at.
      {multipart_args("http://x/", Json::array({Json{{"name", ""}, {"value", ""}}}),
                      Json::array({file_part("big", "b.bin", "", oversize)})),
       "http_post_multipart: file big exceeds 5242880 bytes"},
      {multipart_args("http://x/", ok_text, ok_file, Json::array({Json::array({"bad:name", "v"})})),
       "http_post_multipart: bad header name bad:name: invalid HTTP header name"},
      {multipart_args("http://x/", Json::array({Json::array({"only-name"})}), ok_file),
       "invalid args `textParts` for command `http_post_multipart`: invalid length 1, expected struct "
       "HttpMultipartTextPart with 2 elements"},
  };
  for (const auto& [args, error] : cases) {
    // The trace is cut to 200 characters because the oversize row alone would print almost seven
    // million.
    SCOPED_TRACE(args.dump().substr(0, 200));
    EXPECT_EQ(answer("http_post_multipart", args), "rejected: " + error);
  }
}

}  // namespace
}  // namespace tovanta::commands
