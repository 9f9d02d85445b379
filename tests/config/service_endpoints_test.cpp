/*
 * Checks how environment variables redirect the application to other servers.
 * service_endpoints_from() starts from the built-in hosts, lets a readable http or https URL
 * replace an origin and derives the socket addresses from the result; security_policy() and
 * app_config() then take the endpoints, so that policy and updater follow the same origins. A
 * FakeEnvironment supplies the variables, so the results do not hang on the machine's own
 * settings.
 */
#include "config/service_endpoints.h"

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "fakes/fake_environment.h"

namespace tovanta::config {
namespace {

const ServiceHosts kHosts{"svc.test", "school.test", "acct.test", "rel.test", "setup.test"};

TEST(ServiceEndpoints, BuiltInHostsWithoutVariables) {
  const fakes::FakeEnvironment environment;
  const auto endpoints = service_endpoints_from(environment, kHosts);
  EXPECT_EQ(endpoints.service, "https://svc.test");
  EXPECT_EQ(endpoints.account, "https://acct.test");
  EXPECT_EQ(endpoints.school_info, "https://school.test");
  EXPECT_EQ(endpoints.release, "https://rel.test");
  EXPECT_EQ(endpoints.release_socket(), "wss://rel.test");
  EXPECT_EQ(endpoints.service_socket(), "wss://svc.test");
  // The same policy as the built-in one.
  EXPECT_EQ(security_policy(shell_page_origin(), kHosts, endpoints).header_value(),
            security_policy(shell_page_origin(), kHosts).header_value());
}

TEST(ServiceEndpoints, VariablesReplaceTheirOriginsInThePolicyAndTheUpdater) {
  const fakes::FakeEnvironment environment{{"TOVANTA_SERVICE_URL", "http://127.0.0.1:40123/"},
                                           {"TOVANTA_ACCOUNT_URL", "HTTP://127.0.0.1:40124/api"},
                                           {"TOVANTA_SCHOOL_INFO_URL", "https://neis.staging.test"},
                                           {"TOVANTA_RELEASE_URL", "http://127.0.0.1:40125/archive/"}};
  const auto endpoints = service_endpoints_from(environment, kHosts);
  EXPECT_EQ(endpoints.service, "http://127.0.0.1:40123");
  EXPECT_EQ(endpoints.account, "http://127.0.0.1:40124");
  EXPECT_EQ(endpoints.service_socket(), "ws://127.0.0.1:40123");
  EXPECT_EQ(endpoints.release, "http://127.0.0.1:40125");
  const auto policy = security_policy(shell_page_origin(), kHosts, endpoints);
  EXPECT_EQ(policy.csp[1].sources,
            (std::vector<std::string>{"'self'", "tovanta://ipc.localhost", "http://127.0.0.1:40123",
                                      "https://neis.staging.test", "http://127.0.0.1:40124", "http://127.0.0.1:40125",
                                      "ws://127.0.0.1:40123", "wss://setup.test", "ws://127.0.0.1:40125",
                                      "ws://localhost:*", "ws://127.0.0.1:*"}));
  EXPECT_EQ(app_config(shell_page_origin(), endpoints).plugins.updater.endpoints,
            std::vector<std::string>{"http://127.0.0.1:40123/releases/current/latest.json"});
}

TEST(ServiceEndpoints, ValuesThatAreNoHttpUrlKeepTheBuiltInOrigin) {
  // Besides other schemes and an empty host, the list has values with a space or a semicolon.
  // Those characters separate sources and directives in the policy header, so such a value taken
  // over as it stands would add entries of its own.
  for (const char* value : {"", "javascript:alert(1)", "ftp://files.test", "not a url", "https://a.test;script-src *",
                            "https://a.test 'unsafe-eval'", "https://user@a.test", "http://"}) {
    const fakes::FakeEnvironment environment{{"TOVANTA_SERVICE_URL", value}, {"TOVANTA_RELEASE_URL", value}};
    const auto endpoints = service_endpoints_from(environment, kHosts);
    EXPECT_EQ(endpoints.service, "https://svc.test") << value;
    EXPECT_EQ(endpoints.release, "https://rel.test") << value;
  }
}

}  // namespace
}  // namespace tovanta::config
