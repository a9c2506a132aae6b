// The host's side of the Machines section, in process: the rows built from
// Prometheus' answers, the Prometheus URL and the configuration file, and
// the client against a stand-in Prometheus on this thread's main loop.

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <fstream>
#include <set>

#include "e2e.h"
#include "host/fleet_config.h"
#include "host/fleet_rows.h"
#include "host/fleet_service.h"
#include "host/glib_handles.h"
#include "platform/linux/desktop/xdg_config_files.h"

namespace vq::host {
namespace {

using e2e::readFile;
using e2e::TempDir;
using Files = vq::linux_platform::XdgConfigFiles;
using nlohmann::json;

// An answer of /api/v1/query: one sample per {labels, value}.
std::string vector(const std::vector<std::pair<json, std::string>>& samples) {
    json result = json::array();
    for (const auto& [labels, value] : samples) result.push_back({{"metric", labels}, {"value", {1700000000.5, value}}});
    return json{{"status", "success"}, {"data", {{"resultType", "vector"}, {"result", result}}}}.dump();
}

// The answers by record name; a query not named answers an empty vector.
std::variant<Value, std::string> rowsFrom(const std::map<std::string, std::string>& answers) {
    std::vector<std::string> bodies;
    for (const auto& query : fleetQueries())
        bodies.push_back(answers.contains(query.record) ? answers.at(query.record) : vector({}));
    const std::vector<std::string_view> views(bodies.begin(), bodies.end());
    return buildFleetRows(views);
}

TEST(FleetRows, DownFirstThenBusiestWithNullWherePrometheusHasNoFigure) {
    const auto rows = rowsFrom({
        {"fleet:up", vector({{{{"instance", "a:9100"}}, "1"}, {{{"instance", "b:8765"}}, "0"},
                             {{{"instance", "c:8765"}}, "1"}, {{{"instance", "d:9100"}}, "1"}})},
        {"fleet:name", vector({{{{"instance", "a:9100"}, {"nodename", "alpha"}}, "1"},
                               {{{"instance", "b:8765"}, {"nodename", "bravo"}}, "1"},
                               {{{"instance", "b:8765"}, {"nodename", "an-old-name"}}, "1"}})},
        {"fleet:cpu_percent", vector({{{{"instance", "a:9100"}}, "12.34"}, {{{"instance", "b:8765"}}, "1"},
                                      {{{"instance", "c:8765"}}, "97.06"}, {{{"instance", "d:9100"}}, "NaN"}})},
        {"fleet:memory_percent", vector({{{{"instance", "a:9100"}}, "50.04"}})},
        {"fleet:hottest_celsius",
         vector({{{{"instance", "a:9100"}, {"chip", "nvme_nvme0"}, {"sensor", "temp1"}, {"label", "Composite"}}, "44.96"},
                 {{{"instance", "c:8765"}, {"chip", "acpitz"}, {"sensor", "temp1"}}, "+Inf"},
                 {{{"instance", "d:9100"}, {"chip", "acpitz"}, {"sensor", "temp2"}}, "38"}})},
        {"fleet:fullest_percent", vector({{{{"instance", "a:9100"}, {"mountpoint", "/home"}}, "90"}})},
        {"fleet:receive_bytes_per_second", vector({{{{"instance", "a:9100"}}, "1536.4"}})},
        {"fleet:transmit_bytes_per_second", vector({{{{"instance", "a:9100"}}, "0"}})},
        {"fleet:load_per_core", vector({{{{"instance", "a:9100"}}, "0.256"}, {{{"only-job", "x"}}, "1"}})},
    });
    const json expected = json::parse(R"([
      ["b:8765", "an-old-name", false, 1.0, null, null, null, null, null, null, null, null],
      ["c:8765", null, true, 97.1, null, "acpitz temp1", null, null, null, null, null, null],
      ["a:9100", "alpha", true, 12.3, 50.0, "Composite", 45.0, "/home", 90.0, 1536.0, 0.0, 0.26],
      ["d:9100", null, true, null, null, "acpitz temp2", 38.0, null, null, null, null, null]])");
    ASSERT_TRUE(std::holds_alternative<Value>(rows)) << std::get<std::string>(rows);
    EXPECT_EQ(std::get<Value>(rows), expected) << std::get<Value>(rows).dump();
}

TEST(FleetConfig, AUrlIsRefusedWithOneLineAndNothingIsStored) {
    TempDir folder;
    Files files(folder.path);
    const std::string path = folder.path + "/velquette/velquette.conf";
    const std::pair<std::string, std::string> refused[] = {
        {"ftp://prometheus/", "must begin with http:// or https://, not ftp:"},
        {"http:///api", "names no host"},
        {"http://user:secret@prometheus:9090/", "must not hold credentials"},
        {"http://prometheus:9090/?query=up", "must not have a query or a fragment"},
        {"http://prom etheus/", "must not hold spaces"},
        {"http://" + std::string(2100, 'a') + "/", "longer than 2048"},
    };
    for (const auto& [url, reason] : refused) {
        const auto refusal = storePrometheusUrl(files, url).value_or("stored");
        EXPECT_TRUE(refusal.find(reason) != std::string::npos && refusal.find('\n') == std::string::npos) << refusal;
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    for (const char* url : {"http://127.0.0.1:9090/", "https://[::1]:9090/prometheus", "http://prometheus.lan"})
        EXPECT_EQ(refusePrometheusUrl(url), std::nullopt) << url;
}

TEST(FleetConfig, StoredPrivatelyKeepingTheOtherKeysAndACorruptFileIsSetAside) {
    TempDir folder;
    Files files(folder.path);
    const std::string path = folder.path + "/velquette/velquette.conf";
    std::filesystem::create_directories(folder.path + "/velquette");
    std::ofstream(path) << "# mine\n[prometheus]\nusername=widget\npassword-file=/run/secret\n[other]\nkeep=1\n";
    ::chmod(path.c_str(), 0644);
    ASSERT_EQ(storePrometheusUrl(files, "http://127.0.0.1:9090/"), std::nullopt);
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
    const auto settings = loadPrometheusSettings(files);
    EXPECT_EQ(settings.url + " " + settings.username + " " + settings.passwordFile,
              "http://127.0.0.1:9090/ widget /run/secret");
    EXPECT_TRUE(readFile(path).starts_with("# mine") && readFile(path).ends_with("[other]\nkeep=1\n")) << readFile(path);
    ASSERT_EQ(storePrometheusUrl(files, ""), std::nullopt);
    EXPECT_EQ(loadPrometheusSettings(files).url, "");

    // A file that is not a key file is set aside; a stored URL that is refused is left out, and the file stays.
    for (const std::string text : {"url=http://no-group/\n\x01garbage", "[prometheus]\nurl=gopher://old/\n"}) {
        std::ofstream(path) << text;
        EXPECT_EQ(loadPrometheusSettings(files).url, "");
        EXPECT_EQ(std::filesystem::exists(path), text.starts_with("["));
    }
    EXPECT_TRUE(readFile(path + ".bad").ends_with("garbage"));
}

// A stand-in Prometheus on this thread's main loop: each query is answered by `answer` (status, body),
// or held unanswered when `hold` is set; every request's Authorization header is kept.
struct StandIn {
    StandIn() {
        soup_server_add_handler(server.get(), "/api/v1/query", &StandIn::handle, this, nullptr);
        soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
        GSList* uris = soup_server_get_uris(server.get());
        url = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data))) + "/";
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    static void handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable* query, gpointer self) {
        auto& standIn = *static_cast<StandIn*>(self);
        const char* auth = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Authorization");
        standIn.authorizations.push_back(auth ? auth : "none");
        standIn.queries.push_back(query ? static_cast<const char*>(g_hash_table_lookup(query, "query")) : "");
        if (standIn.hold) return soup_server_message_pause(message);
        const auto [status, body] = standIn.answer;
        soup_server_message_set_status(message, status, nullptr);
        soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
    }
    GObjectPtr<SoupServer> server{soup_server_new(nullptr, nullptr)};
    std::pair<int, std::string> answer{200, vector({{{{"instance", "a:9100"}, {"nodename", "alpha"}}, "1"}})};
    bool hold = false;
    std::string url;
    std::vector<std::string> authorizations, queries;
};

// Turns this thread's main loop until `done` or the deadline.
bool turnUntil(const std::function<bool()>& done, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    return done();
}

TEST(FleetService, AsksOncePerPeriodWithTheCredentialsAndNeverWaits) {
    StandIn prometheus;
    TempDir folder;
    std::ofstream(folder.path + "/password") << "s3cret\n";
    std::filesystem::create_directories(folder.path + "/velquette");
    std::ofstream(folder.path + "/velquette/velquette.conf")
        << "[prometheus]\nusername=widget\npassword-file=" << folder.path << "/password\n";
    // A period no test outlasts: the round asked at start is the only one.
    FleetService fleet(std::make_shared<Files>(folder.path), prometheus.url, std::chrono::hours(1));
    EXPECT_EQ(fleet.fleet(), json::array());
    ASSERT_TRUE(turnUntil([&] { return fleet.fleet() != json::array(); }));
    EXPECT_EQ(fleet.fleet()[0][1], "alpha");
    // Many pages calling within one period cost Prometheus one round.
    for (int i = 0; i < 50; ++i) fleet.fleet();
    turnUntil([] { return false; }, 1);
    std::multiset<std::string> expected;
    for (const auto& query : fleetQueries()) expected.insert(query.expression);
    EXPECT_EQ(std::multiset<std::string>(prometheus.queries.begin(), prometheus.queries.end()), expected);
    EXPECT_EQ(std::set(prometheus.authorizations.begin(), prometheus.authorizations.end()),
              std::set<std::string>{"Basic d2lkZ2V0OnMzY3JldA=="});
    // Forgetting the URL answers null at once; a refused one changes nothing.
    EXPECT_EQ(fleet.prometheusUrl(), prometheus.url);
    EXPECT_EQ(fleet.setPrometheusUrl(""), "");
    EXPECT_EQ(fleet.fleet(), json());
    EXPECT_NE(fleet.setPrometheusUrl("file:///etc/passwd"), "");
    EXPECT_EQ(fleet.prometheusUrl(), "");
}

TEST(FleetService, EachFailureReachesThePageAsOneLine) {
    TempDir folder;
    // Configuration homes: "lost" names a token file that is not there, "none" has no file.
    std::filesystem::create_directories(folder.path + "/lost/velquette");
    std::ofstream(folder.path + "/lost/velquette/velquette.conf") << "[prometheus]\nbearer-token-file=" << folder.path << "/missing\n";
    const std::string big = vector({{{{"instance", std::string(5 * 1024 * 1024, 'x')}}, "1"}});
    // The stand-in's answer (status 0: none within the limit), the configuration file, the reason's start.
    const std::tuple<int, std::string, std::string, std::string> cases[] = {
        {401, "Unauthorized\n", "none", "Prometheus answered HTTP 401 Unauthorized"},
        {400, R"({"status":"error","error":"bad_data: parse error"})", "none",
         "Prometheus answered HTTP 400 Bad Request: bad_data: parse error"},
        {200, big, "none", "Prometheus' answer is over 4 MiB; it was cut off"},
        {200, "<html>proxy error</html>", "none", "Prometheus answered no JSON to fleet:up"},
        {200, R"({"status":"error","error":"parse error\nat 1"})", "none", "Prometheus refused fleet:up: parse error at 1"},
        {200, R"({"status":"success","data":{"resultType":"matrix"}})", "none", "Prometheus answered no vector to fleet:up"},
        {0, "", "none", "no answer from Prometheus within 2 s"},
        {200, "", "lost", "cannot read the Prometheus credentials: "},
        {-1, "", "none", "cannot reach Prometheus: "},  // nothing listens
    };
    for (const auto& [status, body, config, reason] : cases) {
        StandIn prometheus;
        prometheus.answer = {status, body};
        prometheus.hold = status == 0;
        FleetService fleet(std::make_shared<Files>(folder.path + "/" + config), status < 0 ? "http://127.0.0.1:1/" : prometheus.url);
        ASSERT_TRUE(turnUntil([&] { return fleet.fleet().is_string(); })) << reason;
        EXPECT_EQ(fleet.fleet().get<std::string>().substr(0, reason.size()), reason) << fleet.fleet();
    }
}

}  // namespace
}  // namespace vq::host
