// The host's side of the Machines section, in process: the rows built from
// Prometheus' answers, the Prometheus URL and the configuration file, and
// the client against a stand-in Prometheus on this thread's main loop.

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "e2e.h"
#include "host/fleet_config.h"
#include "host/fleet_rows.h"
#include "host/fleet_service.h"
#include "host/glib_handles.h"

namespace vq::host {
namespace {

using e2e::readFile;
using e2e::TempDir;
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
    const auto& got = std::get<Value>(rows);
    ASSERT_EQ(got.size(), expected.size()) << got.dump();
    for (std::size_t i = 0; i < got.size(); ++i)
        for (std::size_t j = 0; j < expected[i].size(); ++j) {
            if (expected[i][j].is_number())
                EXPECT_NEAR(got[i][j].get<double>(), expected[i][j].get<double>(), 1e-9) << i << "," << j;
            else
                EXPECT_EQ(got[i][j], expected[i][j]) << i << "," << j;
        }
}

TEST(FleetRows, AnAnswerThatIsNotASuccessfulVectorIsTheReason) {
    const std::pair<std::string, std::string> cases[] = {
        {"<html>proxy error</html>", "Prometheus answered no JSON to fleet:cpu_percent"},
        {R"({"status":"error","errorType":"bad_data","error":"parse error\nat 1"})",
         "Prometheus refused fleet:cpu_percent: parse error at 1"},
        {R"({"status":"success","data":{"resultType":"matrix","result":[]}})",
         "Prometheus answered no vector to fleet:cpu_percent"},
    };
    for (const auto& [body, reason] : cases) {
        const auto rows = rowsFrom({{"fleet:cpu_percent", body}});
        ASSERT_TRUE(std::holds_alternative<std::string>(rows)) << body;
        EXPECT_EQ(std::get<std::string>(rows), reason);
    }
}

TEST(FleetConfig, AUrlIsRefusedWithOneLineAndNothingIsStored) {
    TempDir folder;
    const std::string path = folder.path + "/velquette/velquette.conf";
    const std::pair<std::string, std::string> refused[] = {
        {"prometheus:9090", "must begin with http:// or https://"},
        {"ftp://prometheus/", "must begin with http:// or https://, not ftp:"},
        {"http:///api", "names no host"},
        {"http://user:secret@prometheus:9090/", "must not hold credentials"},
        {"http://prometheus:9090/?query=up", "must not have a query or a fragment"},
        {"http://prometheus:99999/", "not a URL"},
        {"http://prom etheus/", "must not hold spaces"},
        {"http://" + std::string(2100, 'a') + "/", "longer than 2048"},
    };
    for (const auto& [url, reason] : refused) {
        const auto refusal = storePrometheusUrl(path, url);
        ASSERT_TRUE(refusal) << url;
        EXPECT_NE(refusal->find(reason), std::string::npos) << *refusal;
        EXPECT_EQ(refusal->find('\n'), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    for (const char* url : {"http://127.0.0.1:9090/", "https://[::1]:9090/prometheus", "http://prometheus.lan"})
        EXPECT_EQ(refusePrometheusUrl(url), std::nullopt) << url;
}

TEST(FleetConfig, StoredPrivatelyKeepingTheOtherKeysAndACorruptFileIsSetAside) {
    TempDir folder;
    const std::string path = folder.path + "/velquette/velquette.conf";
    std::filesystem::create_directories(folder.path + "/velquette");
    std::ofstream(path) << "# mine\n[prometheus]\nusername=widget\npassword-file=/run/secret\n[other]\nkeep=1\n";
    ::chmod(path.c_str(), 0644);
    ASSERT_EQ(storePrometheusUrl(path, "http://127.0.0.1:9090/"), std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto settings = loadPrometheusSettings(path);
    EXPECT_EQ(settings.url, "http://127.0.0.1:9090/");
    EXPECT_EQ(settings.username, "widget");
    EXPECT_EQ(settings.passwordFile, "/run/secret");
    EXPECT_NE(readFile(path).find("# mine"), std::string::npos);
    EXPECT_NE(readFile(path).find("keep=1"), std::string::npos);
    ASSERT_EQ(storePrometheusUrl(path, ""), std::nullopt);
    EXPECT_EQ(loadPrometheusSettings(path).url, "");

    std::ofstream(path) << "url=http://no-group/\n\x01garbage";
    EXPECT_EQ(loadPrometheusSettings(path).url, "");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_NE(readFile(path + ".bad").find("garbage"), std::string::npos);
    // A stored URL that is refused is left out, and the file stays.
    std::ofstream(path) << "[prometheus]\nurl=gopher://old/\n";
    EXPECT_EQ(loadPrometheusSettings(path).url, "");
    EXPECT_TRUE(std::filesystem::exists(path));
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
        standIn.authorizations.push_back(auth ? auth : "");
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
    std::ofstream(folder.path + "/velquette.conf")
        << "[prometheus]\nusername=widget\npassword-file=" << folder.path << "/password\n";
    // A period no test outlasts: the round asked at start is the only one.
    FleetService fleet(folder.path + "/velquette.conf", prometheus.url, std::chrono::hours(1));
    EXPECT_EQ(fleet.fleet(), json::array());
    ASSERT_TRUE(turnUntil([&] { return fleet.fleet() != json::array(); }));
    EXPECT_EQ(fleet.fleet()[0][1], "alpha");
    // Many pages calling within one period cost Prometheus one round.
    for (int i = 0; i < 50; ++i) fleet.fleet();
    turnUntil([] { return false; }, 1);
    EXPECT_EQ(prometheus.queries.size(), fleetQueries().size());
    for (const auto& query : fleetQueries())
        EXPECT_EQ(std::count(prometheus.queries.begin(), prometheus.queries.end(), query.expression), 1) << query.record;
    for (const auto& header : prometheus.authorizations) EXPECT_EQ(header, "Basic d2lkZ2V0OnMzY3JldA==");
    EXPECT_EQ(fleet.prometheusUrl(), prometheus.url);
    // Forgetting the URL answers null at once.
    EXPECT_EQ(fleet.setPrometheusUrl(""), "");
    EXPECT_EQ(fleet.fleet(), json());
    EXPECT_NE(fleet.setPrometheusUrl("file:///etc/passwd"), "");
    EXPECT_EQ(fleet.prometheusUrl(), "");
}

TEST(FleetService, EachFailureReachesThePageAsOneLine) {
    TempDir folder;
    const std::string big = vector({{{{"instance", std::string(5 * 1024 * 1024, 'x')}}, "1"}});
    struct Case {
        std::pair<int, std::string> answer;
        bool hold;
        std::string reason;
    };
    const Case cases[] = {
        {{401, "Unauthorized\n"}, false, "Prometheus answered HTTP 401 Unauthorized"},
        {{400, R"({"status":"error","error":"bad_data: parse error"})"}, false,
         "Prometheus answered HTTP 400 Bad Request: bad_data: parse error"},
        {{200, big}, false, "Prometheus' answer is over 4 MiB; it was cut off"},
        {{200, ""}, true, "no answer from Prometheus within 2 s"},
    };
    for (const auto& c : cases) {
        StandIn prometheus;
        prometheus.answer = c.answer;
        prometheus.hold = c.hold;
        FleetService fleet(folder.path + "/none.conf", prometheus.url);
        ASSERT_TRUE(turnUntil([&] { return fleet.fleet().is_string(); })) << c.reason;
        EXPECT_EQ(fleet.fleet(), c.reason);
    }
    FleetService nobody(folder.path + "/none.conf", "http://127.0.0.1:1/");
    ASSERT_TRUE(turnUntil([&] { return nobody.fleet().is_string(); }));
    EXPECT_EQ(nobody.fleet().get<std::string>().rfind("cannot reach Prometheus: ", 0), 0u) << nobody.fleet();
    std::ofstream(folder.path + "/lost.conf") << "[prometheus]\nbearer-token-file=" << folder.path << "/missing\n";
    FleetService lost(folder.path + "/lost.conf", "http://127.0.0.1:1/");
    EXPECT_EQ(lost.fleet().get<std::string>().rfind("cannot read the Prometheus credentials: ", 0), 0u) << lost.fleet();
}

}  // namespace
}  // namespace vq::host
