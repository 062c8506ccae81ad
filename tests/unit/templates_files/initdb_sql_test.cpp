// The database schema script, run the way the database container runs it, against a throw-away
// PostgreSQL cluster that the test starts on a private unix socket; the result is read back from
// the server's catalogue.

#include <glob.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"
#include "templates/template_tree.h"

namespace zelkora::test_support {
namespace {

namespace fs = std::filesystem;

// The newest installed server's bin directory, or "".
std::string PostgresBinDir() {
  // Zeroed so that globfree has a valid structure to work on when nothing matched.
  glob_t found{};
  std::string best;
  if (glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &found) == 0) {
    std::vector<std::string> dirs;
    for (size_t i = 0; i < found.gl_pathc; ++i)
      dirs.push_back(fs::path(found.gl_pathv[i]).parent_path().string());
    // Sort by major version as a number, so 9 comes before 15.
    std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
      // Takes the version from the path: for "/usr/lib/postgresql/15/bin" the parent's last
      // component is "15". std::stoi throws if that component does not start with a number, so a
      // differently named directory holding bin/pg_ctl would end the test with an exception.
      auto major = [](const std::string& d) {
        return std::stoi(fs::path(d).parent_path().filename().string());
      };
      return major(a) < major(b);
    });
    // glob returns 0 only with at least one match, so the list cannot be empty here.
    best = dirs.back();
  }
  globfree(&found);
  return best;
}

// Empty lines are dropped, so a query that returns no rows gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// A PostgreSQL cluster in a temporary directory, listening only on a unix socket there. The
// server refuses to run as root, so as root it runs as the "postgres" account. Stopped and
// removed when the object dies, whatever the test's outcome.
class ThrowAwayCluster {
 public:
  // A null `account` means the server runs as the current user. Otherwise every server command is
  // prefixed with runuser, and the directories the server writes to are handed to that account.
  ThrowAwayCluster(std::string bin, const passwd* account) : bin_(std::move(bin)) {
    if (account != nullptr) {
      as_user_ = {"runuser", "-u", account->pw_name, "--"};
      // The temporary directory belongs to root in this case. Search permission for others lets
      // the server's account reach the two directories below it without being able to list or
      // change their parent.
      fs::permissions(dir_.path(),
                      fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    for (const std::string& sub : {data_, sockets_}) {
      fs::create_directory(sub);
      // ADD_FAILURE is used because the fatal assertions return from the function, which a
      // constructor does not allow. Construction goes on, and the failure stays recorded.
      if (account != nullptr && chown(sub.c_str(), account->pw_uid, account->pw_gid) != 0)
        ADD_FAILURE() << "cannot hand " << sub << " to " << account->pw_name;
    }
    // The server refuses to start on a data directory that is open to other users, so the mode is
    // narrowed to the owner whatever the umask was.
    fs::permissions(data_, fs::perms::owner_all);
  }

  ~ThrowAwayCluster() {
    // The members are still alive in the destructor body, so the server is stopped before dir_
    // goes. Immediate mode skips the clean shutdown, which costs nothing as the data is discarded,
    // and -w waits for the server to exit so that it no longer writes into the directory being
    // removed.
    if (started_)
      Server({bin_ + "/pg_ctl", "stop", "-D", data_, "-m", "immediate", "-w", "-t", "60"});
  }

  // Creates the cluster, then starts the server, and returns the result of the step that failed or
  // else of the start. A failed initdb returns before started_ is set, so the destructor has no
  // server to stop.
  RunResult Start() {
    // Trust authentication lets Psql connect without a password. The C locale and UTF8 are set
    // explicitly so that sorting and encoding do not depend on the machine; --no-sync only saves
    // time.
    auto made = Server({bin_ + "/initdb", "-D", data_, "-U", "postgres", "--auth=trust",
                        "--locale=C", "-E", "UTF8", "--no-sync"});
    if (made.status != 0) return made;
    // -w returns once the server accepts connections, so Psql can be called straight afterwards.
    // The empty listen_addresses turns TCP off, which also means that no port can clash with
    // another server's.
    auto started =
        Server({bin_ + "/pg_ctl", "start", "-D", data_, "-w", "-t", "60", "-l", log_, "-o",
                "-c listen_addresses= -c unix_socket_directories=" + sockets_ + " -c fsync=off"});
    started_ = true;  // even a failed start may have left a server to stop
    // With -l the server writes its messages to the log file, so pg_ctl's own output seldom gives
    // the reason for a failed start.
    if (started.status != 0) started.err += "\n" + ReadFile(log_);
    return started;
  }

  // psql on `database` with `input` as its script, stopping at the first error.
  RunResult Psql(const std::string& database, const std::string& input) const {
    // ON_ERROR_STOP gives a non-zero exit at the first failing statement; without it psql would
    // carry on through the script and still exit with 0. -X ignores a personal psqlrc, and -At
    // with -F prints bare rows with "|" between fields, the format the expected strings use. It
    // runs as the test's own user, which trust authentication accepts for the "postgres" role.
    return Run({"timeout", "120", bin_ + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h",
                sockets_, "-U", "postgres", "-d", database, "-At", "-F", "|"},
               Env(), input);
  }

 private:
  RunResult Server(std::vector<std::string> argv) const {
    // Prefixes go in from the inside out, so the later insert ends up first: timeout 120 runuser
    // -u postgres -- .../initdb and so on. The 120 seconds exceed pg_ctl's own limit of 60,
    // leaving pg_ctl time to report its failure itself.
    argv.insert(argv.begin(), as_user_.begin(), as_user_.end());
    argv.insert(argv.begin(), {"timeout", "120"});
    return Run(argv, Env());
  }
  std::map<std::string, std::string> Env() const {
    return {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"LC_ALL", "C"}, {"PGTZ", "UTC"}};
  }

  std::string bin_;
  std::vector<std::string> as_user_;
  // Declared before the three paths because their initialisers use it, and log_ in turn uses
  // sockets_. Reordering these members would read strings that are not yet constructed.
  TempDir dir_;
  std::string data_ = dir_ / "data";
  std::string sockets_ = dir_ / "run";
  std::string log_ = sockets_ + "/server.log";  // written by the server's account
  bool started_ = false;
};

class SchemaScript : public ::testing::Test {
 protected:
  // Each test gets a cluster of its own with the script freshly applied. A fatal failure or a skip
  // here keeps the test body from running, so the tests can take a loaded schema for granted.
  void SetUp() override {
    const std::string bin = PostgresBinDir();
    if (bin.empty())
      GTEST_SKIP() << "PostgreSQL server binaries not found under /usr/lib/postgresql";
    const passwd* account = nullptr;
    if (geteuid() == 0) {
      // The record returned by getpwnam is static storage that a later lookup may overwrite. The
      // constructor reads the name and ids at once and keeps no pointer to it.
      account = getpwnam("postgres");
      if (account == nullptr)
        GTEST_SKIP() << "running as root and no \"postgres\" account to run the server";
    }
    cluster_.emplace(bin, account);
    const auto started = cluster_->Start();
    ASSERT_EQ(started.status, 0) << started.out << started.err;
    // The new database has to be created through an existing one, here the "postgres" database
    // that initdb makes.
    const auto created = cluster_->Psql("postgres", "CREATE DATABASE quorvia;\n");
    ASSERT_EQ(created.status, 0) << created.err;
    auto script = templates::ReadTemplate("tpl/initdb.sql");
    ASSERT_TRUE(script) << script.error().message;
    // The template text is run as it stands, without rendering.
    const auto ran = cluster_->Psql("quorvia", *script);
    ASSERT_EQ(ran.status, 0) << ran.err;
  }

  // A failing query is recorded but not fatal, so the caller goes on to compare whatever was
  // printed before the error.
  std::vector<std::string> Query(const std::string& sql) {
    const auto result = cluster_->Psql("quorvia", sql);
    EXPECT_EQ(result.status, 0) << result.err;
    return Lines(result.out);
  }

  // Optional because the arguments are known only after the checks in SetUp. In a skipped test it
  // stays empty and there is no server to stop.
  std::optional<ThrowAwayCluster> cluster_;
};

TEST_F(SchemaScript, TablesAndColumns) {
  // Per table, each column as "name type" with " null" when it may be null, in column order.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"qrtz_job_details",
       {"sched_name varchar(120)", "job_name varchar(200)", "job_group varchar(200)",
        "description varchar(250) null", "job_class_name varchar(250)", "is_durable boolean",
        "is_nonconcurrent boolean", "is_update_data boolean", "requests_recovery boolean",
        "job_data bytea null"}},
      {"qrtz_triggers",
       {"sched_name varchar(120)", "trigger_name varchar(200)", "trigger_group varchar(200)",
        "job_name varchar(200)", "job_group varchar(200)", "description varchar(250) null",
        "next_fire_time bigint null", "prev_fire_time bigint null", "priority integer null",
        "trigger_state varchar(16)", "trigger_type varchar(8)", "start_time bigint",
        "end_time bigint null", "calendar_name varchar(200) null", "misfire_instr smallint null",
        "job_data bytea null"}},
      {"qrtz_simple_triggers",
       {"sched_name varchar(120)", "trigger_name varchar(200)", "trigger_group varchar(200)",
        "repeat_count bigint", "repeat_interval bigint", "times_triggered bigint"}},
      {"qrtz_cron_triggers",
       {"sched_name varchar(120)", "trigger_name varchar(200)", "trigger_group varchar(200)",
        "cron_expression varchar(120)", "time_zone_id varchar(80) null"}},
      {"qrtz_simprop_triggers",
       {"sched_name varchar(120)", "trigger_name varchar(200)", "trigger_group varchar(200)",
        "str_prop_1 varchar(512) null", "str_prop_2 varchar(512) null",
        "str_prop_3 varchar(512) null", "int_prop_1 integer null", "int_prop_2 integer null",
        "long_prop_1 bigint null", "long_prop_2 bigint null", "dec_prop_1 numeric(13,4) null",
        "dec_prop_2 numeric(13,4) null", "bool_prop_1 boolean null", "bool_prop_2 boolean null"}},
      {"qrtz_blob_triggers",
       {"sched_name varchar(120)", "trigger_name varchar(200)", "trigger_group varchar(200)",
        "blob_data bytea null"}},
      {"qrtz_calendars",
       {"sched_name varchar(120)", "calendar_name varchar(200)", "calendar bytea"}},
      {"qrtz_paused_trigger_grps", {"sched_name varchar(120)", "trigger_group varchar(200)"}},
      {"qrtz_fired_triggers",
       {"sched_name varchar(120)", "entry_id varchar(95)", "trigger_name varchar(200)",
        "trigger_group varchar(200)", "instance_name varchar(200)", "fired_time bigint",
        "sched_time bigint", "priority integer", "state varchar(16)", "job_name varchar(200) null",
        "job_group varchar(200) null", "is_nonconcurrent boolean null",
        "requests_recovery boolean null"}},
      {"qrtz_scheduler_state",
       {"sched_name varchar(120)", "instance_name varchar(200)", "last_checkin_time bigint",
        "checkin_interval bigint"}},
      {"qrtz_locks", {"sched_name varchar(120)", "lock_name varchar(40)"}},
  };
  std::map<std::string, std::vector<std::string>> actual;
  // Each row is the table name and a ready-made description. format_type writes "character
  // varying(120)", which is shortened to match the list above. Positive attribute numbers leave
  // out the system columns, and ordering by them keeps the columns as declared, an order that
  // push_back preserves.
  for (const auto& line :
       Query("SELECT c.relname, a.attname || ' ' || "
             "replace(format_type(a.atttypid, a.atttypmod), 'character varying', 'varchar') || "
             "CASE WHEN a.attnotnull THEN '' ELSE ' null' END "
             "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
             "WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'r' "
             "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY c.relname, a.attnum;")) {
    // Splits at the first bar: "qrtz_locks|lock_name varchar(40)" becomes the key "qrtz_locks" and
    // the entry "lock_name varchar(40)".
    const auto bar = line.find('|');
    actual[line.substr(0, bar)].push_back(line.substr(bar + 1));
  }
  // Whole maps are compared, so an unexpected table fails as well as a missing one.
  EXPECT_EQ(actual, expected);
  // Nothing else in the database: no sequences, views or rows.
  EXPECT_EQ(Query("SELECT count(*) FROM pg_class WHERE relnamespace = 'public'::regnamespace "
                  "AND relkind NOT IN ('r', 'i');"),
            std::vector<std::string>{"0"});
  // Counts cannot be negative, so a sum of zero means that all three tables are empty.
  EXPECT_EQ(Query("SELECT (SELECT count(*) FROM qrtz_job_details) + (SELECT count(*) FROM "
                  "qrtz_triggers) + (SELECT count(*) FROM qrtz_locks);"),
            std::vector<std::string>{"0"});
}

TEST_F(SchemaScript, PrimaryAndForeignKeys) {
  const std::string trigger_key = "(sched_name, trigger_name, trigger_group)";
  // No blank between the table name and the bracket, because this has to equal the text that
  // pg_get_constraintdef prints. An ON DELETE clause would show up in that text too and make the
  // comparison fail.
  const std::string to_triggers =
      "FOREIGN KEY " + trigger_key + " REFERENCES qrtz_triggers" + trigger_key;
  const std::set<std::string> expected = {
      "qrtz_job_details|PRIMARY KEY (sched_name, job_name, job_group)",
      "qrtz_triggers|PRIMARY KEY " + trigger_key,
      "qrtz_triggers|FOREIGN KEY (sched_name, job_name, job_group) REFERENCES "
      "qrtz_job_details(sched_name, job_name, job_group)",
      "qrtz_simple_triggers|PRIMARY KEY " + trigger_key,
      "qrtz_simple_triggers|" + to_triggers,
      "qrtz_cron_triggers|PRIMARY KEY " + trigger_key,
      "qrtz_cron_triggers|" + to_triggers,
      "qrtz_simprop_triggers|PRIMARY KEY " + trigger_key,
      "qrtz_simprop_triggers|" + to_triggers,
      "qrtz_blob_triggers|PRIMARY KEY " + trigger_key,
      "qrtz_blob_triggers|" + to_triggers,
      "qrtz_calendars|PRIMARY KEY (sched_name, calendar_name)",
      "qrtz_paused_trigger_grps|PRIMARY KEY (sched_name, trigger_group)",
      "qrtz_fired_triggers|PRIMARY KEY (sched_name, entry_id)",
      "qrtz_scheduler_state|PRIMARY KEY (sched_name, instance_name)",
      "qrtz_locks|PRIMARY KEY (sched_name, lock_name)",
  };
  // Type 'n' marks not-null constraints, which newer servers list in this catalogue and older ones
  // do not. Leaving them out gives the same result on both; whether a column may be null is
  // checked in TablesAndColumns.
  const auto lines = Query(
      "SELECT conrelid::regclass, pg_get_constraintdef(oid) FROM pg_constraint "
      "WHERE connamespace = 'public'::regnamespace AND contype <> 'n';");
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
  // The set merges equal rows, so a constraint defined twice would go unnoticed without comparing
  // the number of rows.
  EXPECT_EQ(lines.size(), expected.size());
}

TEST_F(SchemaScript, TwoGroupsOfIndexes) {
  // Every index in this group leads with sched_name, while none in the second group contains it.
  // Entries read index, table, columns in index order.
  const std::vector<std::string> first_group = {
      "idx_qrtz_j_req_recovery|qrtz_job_details|sched_name,requests_recovery",
      "idx_qrtz_j_grp|qrtz_job_details|sched_name,job_group",
      "idx_qrtz_t_j|qrtz_triggers|sched_name,job_name,job_group",
      "idx_qrtz_t_jg|qrtz_triggers|sched_name,job_group",
      "idx_qrtz_t_c|qrtz_triggers|sched_name,calendar_name",
      "idx_qrtz_t_g|qrtz_triggers|sched_name,trigger_group",
      "idx_qrtz_t_state|qrtz_triggers|sched_name,trigger_state",
      "idx_qrtz_t_n_state|qrtz_triggers|sched_name,trigger_name,trigger_group,trigger_state",
      "idx_qrtz_t_n_g_state|qrtz_triggers|sched_name,trigger_group,trigger_state",
      "idx_qrtz_t_next_fire_time|qrtz_triggers|sched_name,next_fire_time",
      "idx_qrtz_t_nft_st|qrtz_triggers|sched_name,trigger_state,next_fire_time",
      "idx_qrtz_t_nft_misfire|qrtz_triggers|sched_name,misfire_instr,next_fire_time",
      "idx_qrtz_t_nft_st_misfire|qrtz_triggers|sched_name,misfire_instr,next_fire_time,"
      "trigger_state",
      "idx_qrtz_t_nft_st_misfire_grp|qrtz_triggers|sched_name,misfire_instr,next_fire_time,"
      "trigger_group,trigger_state",
      "idx_qrtz_ft_trig_inst_name|qrtz_fired_triggers|sched_name,instance_name",
      "idx_qrtz_ft_inst_job_req_rcvry|qrtz_fired_triggers|sched_name,instance_name,"
      "requests_recovery",
      "idx_qrtz_ft_j_g|qrtz_fired_triggers|sched_name,job_name,job_group",
      "idx_qrtz_ft_jg|qrtz_fired_triggers|sched_name,job_group",
      "idx_qrtz_ft_t_g|qrtz_fired_triggers|sched_name,trigger_name,trigger_group",
      "idx_qrtz_ft_tg|qrtz_fired_triggers|sched_name,trigger_group",
  };
  const std::vector<std::string> second_group = {
      "idx_qrtz_t_nf_st|qrtz_triggers|trigger_state,next_fire_time",
      "idx_qrtz_t_next_fire_time_misfire|qrtz_triggers|misfire_instr,next_fire_time",
      "idx_qrtz_t_nf_st_misfire|qrtz_triggers|misfire_instr,next_fire_time,trigger_state",
      "idx_qrtz_t_nf_st_misfire_grp|qrtz_triggers|misfire_instr,next_fire_time,trigger_group,"
      "trigger_state",
      "idx_qrtz_ft_trig_name|qrtz_fired_triggers|trigger_name",
      "idx_qrtz_ft_trig_group|qrtz_fired_triggers|trigger_group",
      "idx_qrtz_ft_trig_n_g|qrtz_fired_triggers|trigger_name,trigger_group",
      "idx_qrtz_ft_job_name|qrtz_fired_triggers|job_name",
      "idx_qrtz_ft_job_group|qrtz_fired_triggers|job_group",
  };
  std::set<std::string> expected(first_group.begin(), first_group.end());
  expected.insert(second_group.begin(), second_group.end());
  // indkey holds the column numbers of an index. WITH ORDINALITY numbers them by position so that
  // the names can be joined in index order, which matters because (a,b) and (b,a) are different
  // indexes. The indexes behind primary keys are left out, being covered by PrimaryAndForeignKeys.
  const auto lines = Query(
      "SELECT i.indexrelid::regclass, i.indrelid::regclass, "
      "(SELECT string_agg(a.attname, ',' ORDER BY k.n) FROM unnest(i.indkey) WITH ORDINALITY "
      "k(attnum, n) JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum) "
      "FROM pg_index i JOIN pg_class c ON c.oid = i.indrelid "
      "WHERE c.relnamespace = 'public'::regnamespace AND NOT i.indisprimary;");
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
  // Shows an index that was reported twice, which the set alone would merge.
  EXPECT_EQ(lines.size(), expected.size());

  // In the script, each group is closed by its own "commit;", the second ending the file.
  const std::string script = *templates::ReadTemplate("tpl/initdb.sql");
  // Line feeds on both sides make this match a line of its own, and it cannot be the closing
  // "commit;", which has no line feed after it.
  const auto first_commit = script.find("\ncommit;\n");
  ASSERT_NE(first_commit, std::string::npos);
  EXPECT_TRUE(script.ends_with("\ncommit;"));
  // Offset of the closing "commit;", counted back from the end: the script's size less seven
  // characters.
  const auto second_commit = script.size() - std::string("commit;").size();
  for (const auto& index : first_group) {
    // Searches for the name up to the first bar, followed by " on". Without that ending,
    // "idx_qrtz_t_j" would also match inside "idx_qrtz_t_jg". A name that is not found gives npos,
    // the largest value, which fails the comparison below.
    const auto at = script.find("index " + index.substr(0, index.find('|')) + " on");
    EXPECT_LT(at, first_commit) << index;
  }
  for (const auto& index : second_group) {
    const auto at = script.find("index " + index.substr(0, index.find('|')) + " on");
    // A missing index gives npos and would pass this line, but the upper bound on the next one
    // then fails.
    EXPECT_GT(at, first_commit) << index;
    EXPECT_LT(at, second_commit) << index;
  }
  // The last table must come before the first index. Both searches are case-sensitive, so they
  // depend on the script writing "CREATE TABLE" in capitals and "create index" in small letters.
  EXPECT_LT(script.rfind("CREATE TABLE"), script.find("create index"));
}

}  // namespace
}  // namespace zelkora::test_support
