/*
 * Runs the startup checks from the command line and prints one line for each result. The flags
 * become server options, which feed the preflight checks and then the download checks; the masters
 * are asked last, and only when a public address is given. The exit status is 2 for unusable
 * options, 1 for a failed preflight or registration and 0 otherwise, while flag parsing supplies
 * its own status.
 */
#include <fmt/format.h>

#include <ostream>

#include "app/cli.h"
#include "app/downloads.h"
#include "app/server_flags.h"
#include "base/flags.h"
#include "etserver/masters.h"
#include "masters/checker.h"
#include "preflight/checker.h"

namespace zarvo::app {

namespace {

void printLine(std::ostream& out, std::string_view status, std::string_view name,
               std::string_view detail) {
  // The brackets are added first so that the padding falls outside them: "ok" becomes "[ok]" and
  // two blanks, in line with "[fail]".
  out << fmt::format("{:<6} {:<10} {}\n", fmt::format("[{}]", status), name, detail);
}

void printReport(std::ostream& out, const preflight::Report& report) {
  for (const preflight::CheckResult& r : report.results) printLine(out, r.status, r.name, r.detail);
}

// One check of the registration on the masters; whether the server is
// listed.
bool checkMasters(std::ostream& out, const std::string& public_addr,
                  std::vector<std::string> master_list) {
  masters::Config cfg;
  cfg.Client = std::make_shared<masters::UDPClient>();
  cfg.Resolve = masters::ResolveIPv4;
  // Without a --master flag the built-in list is used; giving even one replaces that list and does
  // not add to it.
  if (master_list.empty()) {
    master_list.assign(etserver::kDefaultMasters.begin(), etserver::kDefaultMasters.end());
  }
  cfg.Masters = master_list;
  cfg.Public = [public_addr] { return public_addr; };
  cfg.Timeout = std::chrono::seconds(5);
  masters::Checker checker(std::move(cfg));
  masters::Report report = checker.Check(Context::background());
  // An error of the whole check is printed once, and the masters are then not gone through one by
  // one.
  if (!report.Error.empty()) {
    printLine(out, "fail", "masters", report.Error);
    return false;
  }
  for (const masters::MasterState& m : report.Masters) {
    if (m.Listed) {
      // Listed is tested before Reachable, so "not listed" is printed only for a master that
      // answered.
      printLine(out, "ok", "masters", fmt::format("{}: {} listed", m.Master, report.Resolved));
    } else if (!m.Reachable) {
      printLine(out, "fail", "masters", fmt::format("{}: {}", m.Master, m.Error));
    } else {
      printLine(
          out, "fail", "masters",
          fmt::format("{}: {} not listed ({} servers)", m.Master, report.Resolved, m.Servers));
    }
  }
  return report.Listed;
}

}  // namespace

int check(const std::vector<std::string>& args, const Io& io) {
  FlagSet fs("check", io.err);
  ServerFlags flags;
  registerServerFlags(fs, flags);
  std::string public_addr, download_url;
  std::vector<std::string> master_list;
  bool skip_port = false;
  fs.text("public-addr", &public_addr,
          "server address as the masters see it (host:port): also check the registration");
  fs.list("master", &master_list,
          fmt::format("master server host:port, repeatable (default: {})",
                      fmt::join(etserver::kDefaultMasters, ", ")));
  fs.boolean("skip-port", &skip_port, "don't check the UDP port is free (server already running)");
  fs.text("download-url", &download_url,
          "HTTP download server base URL, pk3 checked at <url>/<mod or etmain>/<file>.pk3 "
          "(default: sv_wwwBaseURL from the config)");
  FlagParse parsed = fs.parse(args);
  if (!parsed.ok()) return parsed.exitStatus();
  // The arguments left over after flag parsing are handed on too, so this has to follow fs.parse.
  Result<std::pair<etserver::Options, Engine>> opts = options(flags, fs.args());
  if (!opts) {
    io.err << opts.error().message() << "\n";
    return 2;
  }
  preflight::Checker checker;
  preflight::Options check_opts;
  // A running server holds its own UDP port, so the port check would fail against it without this
  // option.
  check_opts.SkipPort = skip_port;
  preflight::Report report = checker.Run(check_opts, opts->first);
  printReport(io.out, report);
  preflight::Report downloads;
  downloads.results =
      checkDownloads(Context::background(), newDownloadChecker(), download_url, opts->first);
  printReport(io.out, downloads);
  // The download results are printed but do not enter the exit status.
  bool failed = report.Failed();
  // The masters are asked even when an earlier check has failed, so one run shows all results.
  if (!public_addr.empty() && !checkMasters(io.out, public_addr, master_list)) failed = true;
  return failed ? 1 : 0;
}

}  // namespace zarvo::app
