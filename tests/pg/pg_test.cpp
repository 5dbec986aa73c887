// A stamp book shared on a real PostgreSQL server that each test starts and
// stops itself: linked dojang.mdb files, the window and the tool on them,
// several PCs at once, lost connections, missing rights, kills.
#include <QApplication>
#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <QPainter>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <fstream>
#include <memory>
#include <random>
#include <sqlite3.h>
#include <sstream>
#include <thread>

#include "../tools/run_tool.h"
#include "../window/fixture.h"
#include "../store/save_contract.h"
#include "pg_server.h"
#include "engine/postgres/link.h"
#include "os/process.h"
#include "engine/workspace/link_maker.h"
#include "engine/workspace/workspace.h"
#include "store/connection.h"
#include "store/save.h"
#include "store/transfer.h"

namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> TempDirEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

QStringList Items(QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

// A fresh server per test, pic_list made by `kaldoria-db link` in the first
// application folder.
class LinkedBook : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<PgServer> server;
    const std::string folder = dir.File("pc1");
    const std::string link = folder + "/dojang.mdb";

    void SetUp() override {
        if (PgServer::BinDir().empty())
            GTEST_SKIP() << PgServer::NotFound() << ": server tests skipped";
        server = std::make_unique<PgServer>(dir.File("pg"));
        fs::create_directories(folder);
        Outcome r = RunTool({"link", Q(link), Q(server->Conninfo())});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Another PC: its own application folder with its own link file.
    std::string OtherPc(const std::string& name, const std::string& conninfo = {}) {
        const std::string other = dir.File(name);
        fs::create_directories(other);
        CreateLinkFile(other + "/dojang.mdb", conninfo.empty() ? server->Conninfo() : conninfo);
        return other;
    }
    std::string Rows() const {
        return server->Query("SELECT coalesce(string_agg(pic_name || ':' || coalesce(octet_length(pic)::text, 'Null'), ' ' "
                             "ORDER BY ctid), '') FROM pic_list");
    }
    // Asks the server `sql` until it answers "1", for at most half a
    // minute: the moment another session has reached a state, not a guess
    // of how long that takes.
    bool ServerSaysSo(const std::string& sql) const {
        for (int i = 0; i < 1500; ++i) {
            if (server->Query(sql) == "1") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // A session of the program waits inside a trigger's pg_sleep.
    bool ProgramSleepsOnTheServer() const {
        return ServerSaysSo("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'kaldoria' "
                            "AND wait_event = 'PgSleep'");
    }
};

// A connection of its own to the server, as another PC or the DBA would hold one.
class RawSession {
public:
    explicit RawSession(const std::string& conninfo) : c_(PQconnectdb(conninfo.c_str())) {}
    ~RawSession() { PQfinish(c_); }
    void Sql(const std::string& sql) { ASSERT_TRUE(Try(sql)) << sql << ": " << PQerrorMessage(c_); }
    // False when the server refused `sql`.
    bool Try(const std::string& sql) {
        PGresult* r = PQexec(c_, sql.c_str());
        const auto status = PQresultStatus(r);
        PQclear(r);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }

private:
    PGconn* c_;
};

// --- the tool and the store on a server --------------------------------------

TEST_F(LinkedBook, LinkMakesThePictureTableWithPicturesStoredOutOfLine) {
    EXPECT_EQ(server->Query("SELECT attstorage FROM pg_attribute WHERE attrelid = 'pic_list'::regclass AND attname = 'pic'"), "e");
    EXPECT_EQ(server->Query("SELECT format_type(atttypid, atttypmod) FROM pg_attribute "
                            "WHERE attrelid = 'pic_list'::regclass AND attname = 'pic_name'"),
              "text");
    Outcome again = RunTool({"link", Q(link), Q(server->Conninfo())});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(Has(again.err, "덮어쓰지 않습니다")) << again.err;
}

struct Sizes : LinkedBook, ::testing::WithParamInterface<std::size_t> {};

// Both ways of storing (one INSERT for what fits the memory stage, one COPY
// in pieces beyond it) and the windowed reads give back exactly the bytes.
TEST_P(Sizes, SaveAndStartUpRoundTripByteForByte) {
    const Bytes picture = PatternBytes(GetParam(), static_cast<unsigned>(GetParam()));
    WriteBytes(dir.File("in.bmp"), picture);
    RecordingMessageBox messages;
    LocalFileSystem files;
    Workspace ws;
    Database db;
    OpenPICDB(ws, db, folder);
    ASSERT_TRUE(StorePicture(db, "도장", dir.File("in.bmp"), files, messages));
    ASSERT_TRUE(StorePicture(db, "도장", dir.File("in.bmp"), files, messages));  // replaces, one row
    Recordset rs = db.OpenRecordset("SELECT * FROM pic_list WHERE  pic_name = '도장'", dbOpenSnapshot);
    ASSERT_EQ(rs.RecordCount(), 1);
    PICFieldToFile(rs.Fields("pic"), dir.File("out.bmp"), files);
    rs.Close();
    ClosePICDB(ws, db);
    EXPECT_EQ(ReadBytes(dir.File("out.bmp")), picture);
    // No chunk appended leaves the column Null, as on a local file.
    EXPECT_EQ(Rows(), "도장:" + (picture.empty() ? std::string("Null") : std::to_string(picture.size())));
}

INSTANTIATE_TEST_SUITE_P(Pg, Sizes, ::testing::Values(0, 31999, 32000, 32001, 3 * 32000 + 17, (3u << 19) + 5));

// The save's table of names (save_contract.h), as on a local book.
TEST_F(LinkedBook, SaveReplacesEveryRowOfTheNameAndNoOther) {
    PGconn* conn = PQconnectdb(server->Conninfo().c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    auto rowsOnTheServer = [&] {
        NamedRows rows;
        PGresult* r = PQexecParams(conn, "SELECT pic_name, pic FROM pic_list", 0, nullptr, nullptr, nullptr, nullptr, 1);
        for (int i = 0; i < PQntuples(r); ++i) {
            const auto* pic = reinterpret_cast<const std::uint8_t*>(PQgetvalue(r, i, 1));
            rows.emplace_back(std::string(PQgetvalue(r, i, 0), static_cast<std::size_t>(PQgetlength(r, i, 0))),
                              Bytes(pic, pic + PQgetlength(r, i, 1)));
        }
        PQclear(r);
        return rows;
    };
    Workspace ws;
    Database db;
    OpenPICDB(ws, db, folder);
    ExpectSaveReplacesEveryRowOfTheNameAndNoOther(db, dir.path(), rowsOnTheServer);
    ClosePICDB(ws, db);
    PQfinish(conn);
}

TEST_F(LinkedBook, AMissingFileIsReportedOnlyAfterTheBookIsUnlocked) {
    server->Sql("INSERT INTO pic_list VALUES ('도장', 'x'::bytea), ('other', 'y'::bytea)");
    Workspace ws;
    Database db;
    OpenPICDB(ws, db, folder);
    ExpectNoLockWhileAMessageIsShown(db, [&] {
        // Another PC's write of the same rows, given up after a second of waiting.
        try {
            server->Sql("SET lock_timeout = '1s'; DELETE FROM pic_list WHERE pic_name = '도장'; "
                        "INSERT INTO pic_list VALUES ('도장', 'z'::bytea)");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    });
    ClosePICDB(ws, db);
    EXPECT_EQ(Rows(), "other:1 도장:1");
}

TEST_F(LinkedBook, EveryToolCommandWorksAsOnALocalFile) {
    const Bytes small = PatternBytes(5000, 1), large = PatternBytes((1u << 21) + 77, 2);
    WriteBytes(dir.File("small.bmp"), BmpBytes(Gradient(40, 30)));
    WriteBytes(dir.File("large.bmp"), BmpBytes(Gradient(900, 800)));
    for (auto [name, file] : {std::pair{"도장", "small.bmp"}, std::pair{"큰 도장", "large.bmp"}}) {
        Outcome r = RunTool({"import", Q(link), name, Q(dir.File(file))});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    Outcome list = RunTool({"list", Q(link)});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(Has(list.out, "\"큰 도장\"\t" + std::to_string(fs::file_size(dir.File("large.bmp"))) + " 바이트\t900×800 BMP"))
        << list.out;
    EXPECT_TRUE(Has(list.out, "도장 2개")) << list.out;
    Outcome check = RunTool({"check", Q(link)});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    ASSERT_EQ(RunTool({"export", Q(link), "큰 도장", Q(dir.File("back.bmp"))}).status, 0);
    EXPECT_EQ(ReadBytes(dir.File("back.bmp")), ReadBytes(dir.File("large.bmp")));
    ASSERT_EQ(RunTool({"export", Q(link), "--all", Q(dir.File("all"))}).status, 0);
    EXPECT_EQ(ReadBytes(dir.File("all/도장.bmp")), ReadBytes(dir.File("small.bmp")));
    // A backup of a linked book is a local picture database of its rows.
    Outcome backup = RunTool({"backup", Q(link), Q(dir.File("copy.mdb"))});
    ASSERT_EQ(backup.status, 0) << backup.err;
    const auto rows = RawRows(dir.File("copy.mdb"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].second, ReadBytes(dir.File("large.bmp")));
    EXPECT_EQ(RunTool({"backup", Q(link), Q(dir.File("copy.mdb"))}).status, 1);
}

TEST_F(LinkedBook, ABackupThatFillsTheDiskLeavesNothingBehind) {
    server->Sql("INSERT INTO pic_list SELECT 'n' || i, convert_to(repeat(md5(i::text), 32768), 'UTF8') "
                "FROM generate_series(1, 3) i");
    const std::string out = dir.File("out");
    fs::create_directories(out);
    // Writes past 1 MiB fail as on a full disk (EFBIG, the signal ignored).
    Outcome r = RunProgram("sh", {"-c", "trap '' XFSZ; ulimit -f 2048; exec \"$0\" \"$@\"", KALDORIA_DB, "backup",
                                  Q(link), Q(out + "/copy.mdb")});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(fs::is_empty(out)) << ::testing::PrintToString(TempDirEntries(out));
}

TEST_F(LinkedBook, MigrateCarriesALocalBookUpOnceAndLeavesItAlone) {
    const std::string local = dir.File("local.mdb");
    MakePictureDb(local);
    const std::string stamp = "도장";
    RawInsert(local, &stamp, PatternBytes((3u << 19) + 1, 3));
    RawInsert(local, nullptr, PatternBytes(700, 4));
    RawSql(local, "INSERT INTO pic_list VALUES ('', X'')");  // empty, not Null
    const Bytes before = ReadBytes(local);
    Outcome r = RunTool({"migrate", Q(local), "--to", Q(link)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "도장 3개")) << r.out;
    auto md5 = [](const Bytes& b) {
        return QCryptographicHash::hash(QByteArrayView(b.data(), static_cast<qsizetype>(b.size())), QCryptographicHash::Md5)
            .toHex()
            .toStdString();
    };
    EXPECT_EQ(server->Query("SELECT string_agg(coalesce(pic_name, 'Null') || ':' || octet_length(pic) || ':' || md5(pic), ' ' "
                            "ORDER BY octet_length(pic)) FROM pic_list"),
              ":0:" + md5({}) + " Null:700:" + md5(PatternBytes(700, 4)) + " 도장:" + std::to_string((3u << 19) + 1) + ":" +
                  md5(PatternBytes((3u << 19) + 1, 3)));
    EXPECT_EQ(ReadBytes(local), before);
    Outcome again = RunTool({"migrate", Q(local), "--to", Q(link)});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(Has(again.err, "이미 행이 3개")) << again.err;
}

// A save from another PC while `migrate --to` carries rows up waits for the
// migration to commit, then replaces its row: never one more row among the
// carried ones, nor a failed comparison.
TEST_F(LinkedBook, MigrateHoldsTheBookUntilItCommits) {
    const std::string local = dir.File("local.mdb");
    MakePictureDb(local);
    for (int i = 0; i < 100; ++i) {
        const std::string name = i == 50 ? "도장" : "n" + std::to_string(i);
        RawInsert(local, &name, BmpBytes(Gradient(8, 8)));
    }
    // Every carried row takes a while, so the migration lasts some seconds.
    server->Sql("CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(0.03); RETURN NEW; END $$;"
                "CREATE TRIGGER slow BEFORE INSERT ON pic_list FOR EACH ROW EXECUTE FUNCTION slow()");
    const pid_t migrate = ::fork();
    if (migrate == 0) {
        ::freopen("/dev/null", "w", stdout);
        ::execl(KALDORIA_DB, KALDORIA_DB, "migrate", local.c_str(), "--to", link.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The migration holds the book before the other PC saves.
    ASSERT_TRUE(ServerSaysSo("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                             "WHERE c.relname = 'pic_list' AND l.mode = 'ShareRowExclusiveLock' AND l.granted"));
    WriteBytes(dir.File("s.bmp"), BmpBytes(Gradient(20, 20)));
    Outcome saved = RunTool({"import", Q(OtherPc("pc2") + "/dojang.mdb"), "도장", Q(dir.File("s.bmp"))});
    int status = -1;
    ::waitpid(migrate, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(server->Query("SELECT count(*) FROM pic_list WHERE pic_name = '도장'"), "1");
    EXPECT_EQ(server->Query("SELECT count(*) FROM pic_list"), "100");
    EXPECT_EQ(server->Query("SELECT octet_length(pic) FROM pic_list WHERE pic_name = '도장'"),
              std::to_string(fs::file_size(dir.File("s.bmp"))));
}

// --- credentials ---------------------------------------------------------------

TEST_F(LinkedBook, PasswordsLiveInPgpassNeverInTheLink) {
    server->Sql("CREATE ROLE clerk LOGIN PASSWORD 's3cret'; GRANT SELECT, INSERT, DELETE ON pic_list TO clerk");
    server->Authentication("local all postgres trust\nlocal all all scram-sha-256\n");
    const std::string clerk = server->Conninfo("clerk");

    Outcome withPassword = RunTool({"link", Q(dir.File("p.mdb")), Q(clerk + " password=s3cret")});
    EXPECT_EQ(withPassword.status, 1);
    EXPECT_TRUE(Has(withPassword.err, "암호") && Has(withPassword.err, ".pgpass")) << withPassword.err;
    Outcome uri = RunTool({"link", Q(dir.File("p.mdb")), "postgresql://clerk:s3cret@localhost/postgres"});
    EXPECT_EQ(uri.status, 1);
    EXPECT_FALSE(fs::exists(dir.File("p.mdb")));

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", Q(dir.path()));
    Outcome without = RunTool({"link", Q(dir.File("c.mdb")), Q(clerk)}, {}, env);
    EXPECT_EQ(without.status, 1);
    EXPECT_TRUE(Has(without.err, server->SocketDir())) << without.err;  // names the server

    {
        std::ofstream pgpass(dir.File(".pgpass"));
        pgpass << server->SocketDir() << ":5432:*:clerk:s3cret\n";
    }
    ::chmod(dir.File(".pgpass").c_str(), 0600);
    Outcome linked = RunTool({"link", Q(dir.File("c.mdb")), Q(clerk)}, {}, env);
    ASSERT_EQ(linked.status, 0) << linked.err;
    WriteBytes(dir.File("s.bmp"), BmpBytes(Gradient(8, 8)));
    Outcome stored = RunTool({"import", Q(dir.File("c.mdb")), "직인", Q(dir.File("s.bmp"))}, {}, env);
    EXPECT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(Rows(), "직인:" + std::to_string(fs::file_size(dir.File("s.bmp"))));
    const Bytes file = ReadBytes(dir.File("c.mdb"));
    EXPECT_FALSE(Has(std::string(file.begin(), file.end()), "s3cret"));
}

TEST_F(LinkedBook, AMissingRightIsNamed) {
    server->Sql("CREATE ROLE viewer LOGIN; GRANT SELECT ON pic_list TO viewer;"
                "CREATE ROLE adder LOGIN; GRANT SELECT, DELETE ON pic_list TO adder;"
                "INSERT INTO pic_list VALUES ('도장', 'BM')");
    WriteBytes(dir.File("s.bmp"), BmpBytes(Gradient(8, 8)));
    for (auto [role, right] : {std::pair{"viewer", "DELETE"}, std::pair{"adder", "INSERT"}}) {
        const std::string pc = OtherPc(role, server->Conninfo(role));
        Outcome r = RunTool({"import", Q(pc + "/dojang.mdb"), "도장", Q(dir.File("s.bmp"))});
        EXPECT_EQ(r.status, 1) << role;
        EXPECT_TRUE(Has(r.err, std::string(right) + " 권한") && Has(r.err, role)) << r.err;
        EXPECT_EQ(Rows(), "도장:2") << role;
    }
    // Turning the history on takes the table's TRIGGER right (its owner's), not only CREATE: said so.
    server->Sql("DROP TABLE pic_history; DROP FUNCTION pic_history_keep(), pic_history_keep_all() CASCADE;"
                "GRANT CREATE ON SCHEMA public TO adder");
    Outcome enable = RunTool({"history", Q(dir.File("adder") + "/dojang.mdb"), "--enable"});
    EXPECT_EQ(enable.status, 1);
    EXPECT_TRUE(Has(enable.err, "TRIGGER(또는 표의 주인) 권한") && Has(enable.err, "'adder'")) << enable.out << enable.err;
    EXPECT_EQ(server->Query("SELECT to_regclass('pic_history') IS NULL"), "t");
    // A statement the server cut off at the role's statement_timeout.
    server->Sql("CREATE ROLE hasty LOGIN; GRANT SELECT, INSERT, DELETE ON pic_list TO hasty;"
                "ALTER ROLE hasty SET statement_timeout = '300ms';"
                "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(5); RETURN OLD; END $$;"
                "CREATE TRIGGER slow BEFORE DELETE ON pic_list FOR EACH ROW EXECUTE FUNCTION slow()");
    Outcome hasty = RunTool({"delete", Q(OtherPc("hasty", server->Conninfo("hasty")) + "/dojang.mdb"), "도장"});
    EXPECT_EQ(hasty.status, 1);
    EXPECT_TRUE(Has(hasty.err, "statement_timeout을 늘려")) << hasty.err;
    EXPECT_EQ(Rows(), "도장:2");
    // A name the database's encoding has no letters for.
    server->Sql("CREATE DATABASE latin TEMPLATE template0 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C'");
    RawSession(server->Conninfo("postgres", "latin")).Sql("CREATE TABLE pic_list (pic_name text, pic bytea)");
    Outcome latin = RunTool({"import", Q(OtherPc("latin", server->Conninfo("postgres", "latin")) + "/dojang.mdb"), "도장",
                             Q(dir.File("s.bmp"))});
    EXPECT_EQ(latin.status, 1);
    EXPECT_TRUE(Has(latin.err, "인코딩(LATIN1)에 없는 글자")) << latin.err;
}

// --- the window on a server ------------------------------------------------------

class LinkedWindow : public LinkedBook {
protected:
    ScriptedMessageBox messages;
    LocalFileSystem files;
    FaultyPictureService pictures;
    ScriptedFileDialog dialog;
    DesktopServices At(const std::string& pc) { return {messages, files, pictures, dialog, pc}; }
    void SaveAs(frmPicture& w, const std::string& name) {
        w.findChild<QComboBox*>("cboName")->setEditText(QString::fromStdString(name));
        w.findChild<QPushButton*>("cmdSave")->click();
    }
};

TEST_F(LinkedWindow, TwoPcsSaveIntoOneBook) {
    const std::string second = OtherPc("pc2");
    {
        frmPicture a(At(folder));
        ASSERT_TRUE(a.Loaded());
        EXPECT_EQ(messages.Prompts(), std::vector<std::string>{"데이타베이스에 찾는 파일이 없습니다."});
        WriteBytes(dir.File("seal.bmp"), BmpBytes(Gradient(50, 40)));
        a.LoadPictureFile(dir.File("seal.bmp"));
        SaveAs(a, "도장");
        SaveAs(a, "회사");
    }
    messages.shown.clear();
    frmPicture b(At(second));
    ASSERT_TRUE(b.Loaded());
    EXPECT_TRUE(messages.shown.empty()) << messages.Prompts()[0];
    EXPECT_EQ(Items(b.findChild<QComboBox*>("cboName")), (QStringList{"도장", "회사"}));
    const QImage shown = b.findChild<PictureBox*>("picName")->Picture().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.copy(0, 0, 50, 40), Gradient(50, 40));
    SaveAs(b, "회사");
    EXPECT_EQ(server->Query("SELECT count(*) FROM pic_list WHERE pic_name = '회사'"), "1");
    EXPECT_TRUE(fs::exists(second + "/temp.bmp"));
}

TEST_F(LinkedWindow, AnUnreachableServerEndsStartUpNamingIt) {
    server->Stop();
    frmPicture w(At(folder));
    EXPECT_FALSE(w.Loaded());
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_TRUE(IsErrorReport(messages.shown[0], {err::DiskOrNetwork, server->SocketDir()}));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);  // no temp.bmp
    Outcome list = RunTool({"list", Q(link)});
    EXPECT_EQ(list.status, 1);
    EXPECT_TRUE(Has(list.err, server->SocketDir())) << list.err;
}

// The server goes away in the middle of a save: it undoes the save, the
// window says so and stays, and the next save connects again by itself.
TEST_F(LinkedWindow, ALostConnectionUndoesTheSaveAndTheNextOneReconnects) {
    server->Sql("INSERT INTO pic_list VALUES ('회사', 'old')");
    frmPicture w(At(folder));
    ASSERT_TRUE(w.Loaded());
    messages.shown.clear();
    WriteBytes(dir.File("seal.bmp"), BmpBytes(Gradient(30, 30)));
    w.LoadPictureFile(dir.File("seal.bmp"));
    server->Sql("CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(3); RETURN NEW; END $$;"
                "CREATE TRIGGER slow BEFORE INSERT ON pic_list FOR EACH ROW EXECUTE FUNCTION slow()");
    std::thread cut([&] {
        // Cut while the save is inside the server's insert.
        ProgramSleepsOnTheServer();
        server->Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'kaldoria'");
    });
    SaveAs(w, "회사");
    cut.join();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_TRUE(IsErrorReport(messages.shown[0], {err::DiskOrNetwork, "연결이 끊겼습니다"}));
    EXPECT_EQ(Rows(), "회사:3");

    server->Sql("DROP TRIGGER slow ON pic_list");
    messages.shown.clear();
    SaveAs(w, "회사");
    EXPECT_EQ(messages.Prompts(), std::vector<std::string>{"   저장 되었습니다.  "});

    // A restart while the window sits idle costs nothing either.
    server->Stop("fast");
    server->Start();
    messages.shown.clear();
    SaveAs(w, "회사");
    EXPECT_EQ(messages.Prompts(), std::vector<std::string>{"   저장 되었습니다.  "});
    EXPECT_EQ(server->Query("SELECT count(*) FROM pic_list"), "1");
}

// --- several PCs, kills ------------------------------------------------------------

TEST_F(LinkedBook, ThreeProcessesSavingAtOnceLoseNothing) {
    Outcome r = RunProgram(KALDORIA_DRIVER, {"load-test", Q(dir.path()), Q(link), "3", "300"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "0 problems")) << r.out;
}

// Saving clients killed, and the server itself stopped without warning, at
// random moments: afterwards every name holds exactly one complete picture.
TEST_F(LinkedBook, KilledClientsAndAKilledServerLeaveOneCompletePicturePerName) {
    const std::string log = dir.File("saves.log");
    ASSERT_EQ(RunProgram(KALDORIA_DRIVER, {"seed", Q(link), "10"}).status, 0);
    std::ofstream(log).close();
    std::mt19937 random(7);
    for (int k = 1; k <= 24; ++k) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(KALDORIA_DRIVER, KALDORIA_DRIVER, "soak", link.c_str(), dir.path().c_str(),
                    std::to_string(k).c_str(), log.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::usleep(100000 + random() % 700000);
        if (k % 6 == 0) {
            server->Stop("immediate");
            server->Start();
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        Outcome check = RunProgram(KALDORIA_DRIVER, {"check", Q(link), "10", Q(log)});
        ASSERT_EQ(check.status, 0) << "after kill " << k << ": " << check.out << check.err;
    }
}

// --- limits ----------------------------------------------------------------------

TEST_F(LinkedBook, AValueOfOneGibibyteIsRefusedBeforeItIsSent) {
    const std::string big = dir.File("big.bmp");
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp((std::streamoff{1} << 30) - 1);
        out.put('\0');
    }
    RecordingMessageBox messages;
    LocalFileSystem files;
    Workspace ws;
    Database db;
    OpenPICDB(ws, db, folder);
    try {
        StorePicture(db, "큰 것", big, files, messages);
        ADD_FAILURE() << "stored";
    } catch (const Error& e) {
        EXPECT_EQ(e.Number(), err::ValueTooLarge);
        EXPECT_TRUE(Has(e.what(), "1 GiB")) << e.what();
    }
    ClosePICDB(ws, db);
    EXPECT_EQ(Rows(), "");
}

// --- what an office's server may hold -----------------------------------------------


// A clerk with the rights the window needs, and CREATE in public as older
// servers give everyone: it can neither write versions of its choosing
// through the history's function nor make a function the owner's trigger
// would run in its place; and a removal is dated when it happened, not when
// its transaction began.
TEST_F(LinkedBook, AClerkCannotWriteTheHistoryOrStandInForItsFunctions) {
    server->Sql("CREATE ROLE clerk LOGIN; GRANT SELECT, INSERT, DELETE ON pic_list TO clerk;"
                "GRANT SELECT ON pic_history TO clerk; GRANT CREATE ON SCHEMA public TO clerk;"
                "INSERT INTO pic_list VALUES ('가', 'x'), ('나', 'y')");
    RawSession clerk(server->Conninfo("clerk"));
    clerk.Sql("CREATE TEMP TABLE mine (pic_name text, pic bytea)");
    EXPECT_FALSE(clerk.Try("CREATE TRIGGER forge AFTER DELETE ON mine FOR EACH ROW EXECUTE FUNCTION "
                           "public.pic_history_keep()"));
    for (const char* f : {"now", "clock_timestamp"})
        clerk.Sql(std::string("CREATE FUNCTION public.") + f +
                  "() RETURNS timestamptz LANGUAGE sql AS $$ SELECT TIMESTAMPTZ '2000-01-01 00:00+00' $$");
    clerk.Sql("CREATE FUNCTION public.octet_length(bytea) RETURNS int LANGUAGE sql AS $$ SELECT -1 $$");
    clerk.Sql("DELETE FROM pic_list WHERE pic_name = '가'");
    // In a transaction begun before the row was saved, the version is dated
    // after its start (the division fails otherwise).
    clerk.Sql("BEGIN");
    clerk.Sql("SELECT 1");
    server->Sql("INSERT INTO pic_list VALUES ('다', 'z')");
    clerk.Sql("DELETE FROM pic_list WHERE pic_name = '다'");
    clerk.Sql("SELECT 1 / (SELECT count(*)::int FROM pic_history WHERE pic_name = '다' AND left_at > now())");
    clerk.Sql("COMMIT");
    EXPECT_EQ(server->Query("SELECT string_agg(pic_name || ':' || bytes || ':' || (left_at > '2001-01-01'), ' ' "
                            "ORDER BY id) FROM pic_history"),
              "가:1:true 다:1:true");
}

// A read-only walk (list, check, export --all) reads the book as of one
// moment: another PC removing, adding and moving rows in the middle of it
// neither adds a row, nor shows one twice, nor stops the reading of a
// picture that was removed meanwhile.
TEST_F(LinkedBook, AReadOnlyWalkReadsTheBookAsOfOneMoment) {
    // 3,000 stamps of 960 bytes that do not compress: about 360 pages.
    server->Sql("INSERT INTO pic_list SELECT 'n' || g, decode((SELECT string_agg(md5(g::text || '-' || i), '') "
                "FROM generate_series(1, 60) i), 'hex') FROM generate_series(1, 3000) g");
    Workspace ws = DBEngine::Instance().CreateWorkspace("", "admin", "", dbUseJet);
    Database db = ws.OpenDatabase(link, true);
    Recordset rs = db.OpenRecordset("pic_list", dbOpenTable, dbReadOnly);
    RawSession other(server->Conninfo());
    std::set<std::string> seen;
    long rows = 0, pictures = 0;
    for (; !rs.EOF_(); rs.MoveNext(), ++rows) {
        seen.insert(TextOf(rs.Fields("pic_name").Value()));
        if (rows == 10)
            other.Sql("DELETE FROM pic_list WHERE pic_name IN ('n2999', 'n3000'); INSERT INTO pic_list VALUES "
                      "('n1', 'x'), ('새 도장', 'y'); UPDATE pic_list SET pic_name = 'n1500' WHERE pic_name = 'n1500'");
        if (rs.Fields("pic").GetChunk(0, 960).size() == 960) ++pictures;
    }
    EXPECT_EQ(rows, 3000);
    EXPECT_EQ(seen.size(), 3000u);
    EXPECT_EQ(pictures, 3000);
    EXPECT_TRUE(seen.count("n2999") && !seen.count("새 도장"));
    EXPECT_EQ(ErrorOf([&] { rs.AddNew(); }).Number(), err::ReadOnly);
    rs.Close();
    ws.Close();
}

// The office set-up the tool makes: the book belongs to an owner no one logs
// in as, and a clerk can do all the window and the tool do, be recorded
// doing it, and nothing that empties the book or silences its history.
TEST_F(LinkedBook, OfficeSetUpKeepsTheBookFromItsClerks) {
    server->Sql("INSERT INTO pic_list VALUES ('도장', 'BM')");
    const auto setUp = [&] {
        return RunTool({"office-setup", Q(link), "--owner", "kaldoria_owner", "--clerk", "clerk_kim", "--clerk", "clerk_lee"});
    };
    Outcome r = setUp();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "hostssl  postgres  +kaldoria_clerks  ADDRESS  scram-sha-256")) << r.out;
    EXPECT_EQ(setUp().status, 0) << "again, as it is";
    EXPECT_EQ(server->Query("SELECT string_agg(c.relname || ':' || pg_get_userbyid(c.relowner), ' ' ORDER BY c.relname) "
                            "FROM pg_class c WHERE c.relname IN ('pic_list', 'pic_history')"),
              "pic_history:kaldoria_owner pic_list:kaldoria_owner");
    EXPECT_EQ(server->Query("SELECT string_agg(DISTINCT pg_get_userbyid(proowner), ' ') FROM pg_proc "
                            "WHERE proname LIKE 'pic_history_keep%'"),
              "kaldoria_owner");
    // The clerk saves, deletes and restores through the tool, and is recorded.
    const std::string pc = OtherPc("kim", server->Conninfo("clerk_kim")) + "/dojang.mdb";
    WriteBytes(dir.File("s.bmp"), BmpBytes(Gradient(16, 16)));
    for (QStringList step : {QStringList{"import", Q(pc), "법인 인감", Q(dir.File("s.bmp"))}, QStringList{"delete", Q(pc), "도장"},
                             QStringList{"restore", Q(pc), "도장"}, QStringList{"list", Q(pc)}}) {
        Outcome done = RunTool(step);
        EXPECT_EQ(done.status, 0) << step.join(' ').toStdString() << done.err;
        EXPECT_FALSE(Has(done.err, "주인")) << done.err;
    }
    EXPECT_EQ(server->Query("SELECT string_agg(left_by, ' ' ORDER BY id) FROM pic_history"), "clerk_kim");
    // The clerk stamps a document: the ledger names the clerk's role, as the server saw it.
    const std::string quotation = std::string(KALDORIA_SOURCE_DIR) + "/tests/data/pdf/quotation.pdf";
    QImage seal(80, 80, QImage::Format_RGB32);
    seal.fill(Qt::white);
    QPainter(&seal).fillRect(20, 20, 40, 40, QColor(200, 30, 30));
    WriteBytes(dir.File("seal.bmp"), BmpBytes(seal));
    ASSERT_EQ(RunTool({"import", Q(pc), "회사 인감", Q(dir.File("seal.bmp"))}).status, 0);
    Outcome stamped = RunTool({"stamp", Q(pc), "회사 인감", Q(quotation), Q(dir.File("찍은 견적서.pdf")), "--at", "100,100"});
    ASSERT_EQ(stamped.status, 0) << stamped.err;
    EXPECT_TRUE(Has(RunTool({"ledger", Q(pc)}).out, "\tclerk_kim")) << "the clerk reads the ledger";
    // What would empty the book, silence its history or rewrite the ledger is refused.
    RawSession clerk(server->Conninfo("clerk_kim"));
    for (const char* refused : {"TRUNCATE pic_list", "ALTER TABLE pic_list DISABLE TRIGGER pic_history_keep",
                                "DROP TRIGGER pic_history_keep ON pic_list", "DELETE FROM pic_history",
                                "UPDATE pic_history SET pic = NULL", "INSERT INTO pic_history (left_at) VALUES (now())",
                                "UPDATE pic_ledger SET purpose = ''", "DELETE FROM pic_ledger", "TRUNCATE pic_ledger",
                                "ALTER TABLE pic_ledger DISABLE TRIGGER pic_ledger_witness", "DROP TABLE pic_ledger",
                                "CREATE OR REPLACE FUNCTION pic_ledger_witness() RETURNS trigger LANGUAGE plpgsql AS "
                                "$$ BEGIN RETURN NEW; END $$"})
        EXPECT_FALSE(clerk.Try(refused)) << refused;
    clerk.Sql("INSERT INTO pic_ledger (role, stamped_at, pic_name, pic_sha256, document, page, x_mm, y_mm, size_mm, out_sha256) "
              "VALUES ('kaldoria_owner', '2001-01-01', 'x', 'x', 'x', 1, 1, 1, 1, 'x')");
    EXPECT_EQ(server->Query("SELECT string_agg(role || ':' || (stamped_at > '2025-01-01'), ' ' ORDER BY id) FROM pic_ledger"),
              "clerk_kim:true clerk_kim:true");
    EXPECT_EQ(server->Query("SELECT count(*) FROM pic_list"), "3");
    // The administrator's own connection is told it owns the book; a local book cannot be split.
    EXPECT_TRUE(Has(RunTool({"check", Q(link)}).err, "도장 목록의 주인(또는 슈퍼유저)"));
    const std::string local = dir.File("local.mdb");
    ASSERT_EQ(RunTool({"create", Q(local)}).status, 0);
    Outcome notServer = RunTool({"office-setup", Q(local), "--owner", "o", "--clerk", "c"});
    EXPECT_EQ(notServer.status, 1);
    EXPECT_TRUE(Has(notServer.err, "연결 파일")) << notServer.err;
    Outcome badName = RunTool({"office-setup", Q(link), "--owner", "Owner; DROP TABLE pic_list", "--clerk", "c"});
    EXPECT_EQ(badName.status, 1);
    EXPECT_TRUE(Has(badName.err, "쓸 수 없습니다")) << badName.err;
    EXPECT_EQ(server->Query("SELECT count(*) FROM pic_list"), "3");
}

// A SQL_ASCII database holding a name another program wrote in EUC-KR: the
// rows around it are listed, exported and backed up, that name as the bytes
// it is, as a local book shows such a name.
TEST_F(LinkedBook, ANameInAnotherEncodingStopsNoRow) {
    server->Sql("CREATE DATABASE bytes TEMPLATE template0 ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C'");
    RawSession(server->Conninfo("postgres", "bytes"))
        .Sql("CREATE TABLE pic_list (pic_name text, pic bytea); INSERT INTO pic_list VALUES "
             "(E'\\xB5\\xB5\\xC0\\xE5', 'BM'), ('도장', 'BM'), ('ok', 'BM')");
    const std::string book = OtherPc("bytes", server->Conninfo("postgres", "bytes")) + "/dojang.mdb";
    Outcome list = RunTool({"list", Q(book)});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(Has(list.out, "\"\xB5\xB5\xC0\xE5\"") && Has(list.out, "\"도장\"") && Has(list.out, "\"ok\"")) << list.out;
    Outcome exported = RunTool({"export", Q(book), "--all", Q(dir.File("out"))});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("out")), fs::directory_iterator()), 3);
    const std::string copy = dir.File("copy.mdb");
    Outcome backup = RunTool({"backup", Q(book), Q(copy)});
    EXPECT_EQ(backup.status, 0) << backup.err;
    EXPECT_EQ(RunSqliteShell(copy, "SELECT hex(pic_name) FROM pic_list ORDER BY 1").out, "6F6B\nB5B5C0E5\nEB8F84EC9EA5\n");
}

TEST_F(LinkedBook, ATriggerThatSkipsTheInsertIsReportedAndNothingIsStored) {
    server->Sql("INSERT INTO pic_list VALUES ('도장', 'old');"
                "CREATE FUNCTION skip() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NULL; END $$;"
                "CREATE TRIGGER skip BEFORE INSERT ON pic_list FOR EACH ROW EXECUTE FUNCTION skip()");
    for (int side : {40, 800}) {  // one INSERT, and a value staged beyond memory
        WriteBytes(dir.File("s.bmp"), BmpBytes(Gradient(side, side)));
        Outcome r = RunTool({"import", Q(link), "도장", Q(dir.File("s.bmp"))});
        EXPECT_EQ(r.status, 1) << side << r.err;
        EXPECT_TRUE(Has(r.err, "서버가 행을 저장하지 않았습니다")) << r.err;
        EXPECT_EQ(Rows(), "도장:3") << side;
    }
}

TEST_F(LinkedBook, ANameColumnThatIsNotTextIsRefusedAtLinkAndAtOpen) {
    server->Sql("DROP TABLE pic_list; CREATE TABLE pic_list (pic_name bytea, pic bytea);"
                "INSERT INTO pic_list VALUES (convert_to('도장', 'UTF8'), 'BM')");
    Outcome linked = RunTool({"link", Q(dir.File("new.mdb")), Q(server->Conninfo())});
    EXPECT_EQ(linked.status, 1);
    EXPECT_TRUE(Has(linked.err, "pic_name") && Has(linked.err, "bytea")) << linked.err;
    EXPECT_FALSE(fs::exists(dir.File("new.mdb")));
    WriteBytes(dir.File("s.bmp"), BmpBytes(Gradient(8, 8)));
    Outcome saved = RunTool({"import", Q(link), "\\xeb8f84ec9ea5", Q(dir.File("s.bmp"))});
    EXPECT_EQ(saved.status, 1);
    EXPECT_TRUE(Has(saved.err, "pic_name") && Has(saved.err, "bytea")) << saved.err;
    EXPECT_EQ(server->Query("SELECT count(*) FROM pic_list"), "1");
}

// Only the keys an office needs; every other one is named, at link and at open.
TEST_F(LinkedBook, ALinkHoldsOnlyTheConnectionKeysAnOfficeNeeds) {
    for (const char* extra : {"hostaddr=127.0.0.1", "passfile=/tmp/other", "options='-c default_transaction_isolation=serializable'",
                              "sslcert=/tmp/c.crt", "keepalives=0", "sslmode=disable", "channel_binding=disable"}) {
        Outcome r = RunTool({"link", Q(dir.File("k.mdb")), Q(server->Conninfo() + " " + extra)});
        EXPECT_EQ(r.status, 1) << extra;
        const std::string key = std::string(extra).substr(0, std::string(extra).find('='));
        EXPECT_TRUE(Has(r.err, "'" + key)) << extra << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir.File("k.mdb")));
    }
    for (const char* extra : {"sslmode=prefer", "application_name=front-desk", "connect_timeout=5", "requirepeer=nobody"}) {
        const std::string made = dir.File(std::string("ok-") + extra + ".mdb");
        Outcome r = RunTool({"link", Q(made), Q(server->Conninfo() + " " + extra)});
        EXPECT_EQ(r.status, 0) << extra << ": " << r.err;
    }
    // A link's TLS setting weaker than its service's gives way to the service's:
    // a link file makes the administrator's TLS stricter, never weaker.
    std::ofstream(dir.File("services.conf")) << "[office]\nhost=" << server->SocketDir()
                                             << "\nsslmode=verify-full\nchannel_binding=require\n";
    ASSERT_TRUE(SetEnvironmentValue("PGSERVICEFILE", dir.File("services.conf")));
    const std::string weaker = StricterThanService("service=office sslmode=require channel_binding=prefer dbname=postgres");
    EXPECT_TRUE(!Has(weaker, "sslmode") && !Has(weaker, "channel_binding") && Has(weaker, "dbname='postgres'") &&
                Has(weaker, "service='office'"))
        << weaker;
    EXPECT_TRUE(Has(StricterThanService("service=office sslmode=verify-full"), "sslmode='verify-full'"));
    EXPECT_EQ(StricterThanService(server->Conninfo() + " sslmode=require"), server->Conninfo() + " sslmode=require");
    // A link file planted by someone else is refused when opened, before any connection.
    const std::string planted = dir.File("planted.mdb");
    MakePictureDb(planted);
    RawSql(planted, "DROP TABLE pic_list; CREATE TABLE kaldoria_link (conninfo TEXT NOT NULL);"
                    "INSERT INTO kaldoria_link VALUES ('host=stamps.office.lan hostaddr=127.0.0.1 dbname=postgres')");
    Outcome list = RunTool({"list", Q(planted)});
    EXPECT_EQ(list.status, 1);
    EXPECT_TRUE(Has(list.err, "'hostaddr'")) << list.err;
}

// A backup or a migration that cannot reach the server fails naming it; it
// never takes the link file for the book.
TEST_F(LinkedBook, ABackupOrMigrationThatCannotReachTheServerFails) {
    const std::string local = dir.File("local.mdb");
    MakePictureDb(local);
    const std::string stamp = "도장";
    RawInsert(local, &stamp, PatternBytes(700));
    server->Stop();
    Outcome backup = RunTool({"backup", Q(link), Q(dir.File("copy.mdb"))});
    EXPECT_EQ(backup.status, 1) << backup.out;
    EXPECT_TRUE(Has(backup.err, server->SocketDir()) && Has(backup.err, "서버가 꺼져")) << backup.err;
    EXPECT_FALSE(fs::exists(dir.File("copy.mdb")));
    Outcome migrate = RunTool({"migrate", Q(local), "--to", Q(link)});
    EXPECT_EQ(migrate.status, 1) << migrate.out;
    EXPECT_TRUE(Has(migrate.err, server->SocketDir())) << migrate.err;
}

// Another PC holding the book (a DBA's lock, a PC stopped mid-save): readers
// and savers give up after a few seconds with a message, nothing changed.
TEST_F(LinkedBook, WaitsForAnotherPcHaveALimit) {
    server->Sql("INSERT INTO pic_list VALUES ('도장', 'old')");
    WriteBytes(dir.File("s.bmp"), BmpBytes(Gradient(8, 8)));
    RawSession other(server->Conninfo());
    other.Sql("BEGIN; LOCK TABLE pic_list IN ACCESS EXCLUSIVE MODE");
    for (QStringList args : {QStringList{"list", Q(link)}, QStringList{"import", Q(link), "도장", Q(dir.File("s.bmp"))}}) {
        const auto start = std::chrono::steady_clock::now();
        Outcome r = RunTool(args);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.status, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(Has(r.err, "다른 PC") && Has(r.err, "아무것도 바뀌지 않았습니다")) << r.err;
        EXPECT_LT(waited, std::chrono::seconds(60));
    }
    other.Sql("ROLLBACK");
    EXPECT_EQ(Rows(), "도장:3");
}

// The connection goes while the server commits: nobody knows whether the
// save is stored, and the message says so and how to see.
TEST_F(LinkedBook, AConnectionLostDuringCommitIsReportedAsInDoubt) {
    server->Sql("CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(3); RETURN NULL; END $$;"
                "CREATE CONSTRAINT TRIGGER slow AFTER INSERT ON pic_list DEFERRABLE INITIALLY DEFERRED "
                "FOR EACH ROW EXECUTE FUNCTION slow()");
    WriteBytes(dir.File("s.bmp"), PatternBytes(5000));
    RecordingMessageBox messages;
    LocalFileSystem files;
    Workspace ws;
    Database db;
    OpenPICDB(ws, db, folder);
    std::thread cut([&] {
        // Cut while the commit runs the deferred trigger.
        ProgramSleepsOnTheServer();
        server->Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'kaldoria'");
    });
    const Error e = ErrorOf([&] { StorePicture(db, "도장", dir.File("s.bmp"), files, messages); });
    cut.join();
    EXPECT_EQ(e.Number(), err::DiskOrNetwork);
    EXPECT_TRUE(Has(e.what(), "저장되었는지 알 수 없습니다") && Has(e.what(), "kaldoria-db list")) << e.what();
    EXPECT_FALSE(Has(e.what(), "취소되었고")) << e.what();
}

// Columns of other types beside the two the program knows keep exactly the
// values given, whichever way the picture travels.
TEST_F(LinkedBook, OtherColumnsKeepTheirValuesBesideALargePicture) {
    server->Sql("ALTER TABLE pic_list ADD amount numeric(8,2), ADD day date, ADD tag uuid, ADD n int4");
    for (std::size_t size : {std::size_t{5000}, (std::size_t{3} << 19) + 5}) {
        Workspace ws = DBEngine::Instance().CreateWorkspace("", "admin", "", dbUseJet);
        Database db = ws.OpenDatabase(link);
        Recordset rs = db.OpenRecordset("pic_list", dbOpenTable);
        rs.AddNew();
        rs.Fields("pic").AppendChunk(PatternBytes(size));
        rs.Fields("pic_name").SetValue(std::string("n") + std::to_string(size));
        rs.Fields("amount").SetValue(std::string("12.50"));
        rs.Fields("day").SetValue(std::string("2024-05-01"));
        rs.Fields("tag").SetValue(std::string("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"));
        rs.Fields("n").SetValue(-7LL);
        rs.Update();
        rs.SetBookmark(rs.LastModified());
        EXPECT_EQ(rs.Fields("pic").FieldSize(), static_cast<std::int32_t>(size));
        ws.Close();
        EXPECT_EQ(server->Query("SELECT amount || ' ' || day || ' ' || tag || ' ' || n || ' ' || octet_length(pic) "
                                "FROM pic_list WHERE pic_name = 'n" + std::to_string(size) + "'"),
                  "12.50 2024-05-01 a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11 -7 " + std::to_string(size));
    }
}

// The common connection failures say, in Korean, what to do, name the
// server as the user gave it, and keep libpq's own words after that.
TEST_F(LinkedBook, ConnectionFailuresSayWhatToDo) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", Q(dir.path()));
    env.insert("PGSERVICEFILE", Q(dir.File("services.conf")));
    std::ofstream(dir.File("services.conf")) << "[other]\nhost=elsewhere\n";
    Outcome service = RunTool({"link", Q(dir.File("s.mdb")), "service=kaldoria"}, {}, env);
    EXPECT_EQ(service.status, 1);
    EXPECT_TRUE(Has(service.err, "서비스 'kaldoria'") && Has(service.err, "서비스 파일") &&
                Has(service.err, "definition of service"))
        << service.err;
    EXPECT_FALSE(Has(service.err, "localhost:5432")) << service.err;

    server->Sql("CREATE ROLE clerk LOGIN PASSWORD 's3cret'; GRANT SELECT, INSERT, DELETE ON pic_list TO clerk");
    server->Authentication("local all postgres trust\nlocal all all scram-sha-256\n");
    {
        std::ofstream pgpass(dir.File(".pgpass"));
        pgpass << server->SocketDir() << ":5432:*:clerk:s3cret\n";
    }
    ::chmod(dir.File(".pgpass").c_str(), 0644);
    Outcome wideOpen = RunTool({"link", Q(dir.File("c.mdb")), Q(server->Conninfo("clerk"))}, {}, env);
    EXPECT_EQ(wideOpen.status, 1);
    EXPECT_TRUE(Has(wideOpen.err, "chmod 600") && Has(wideOpen.err, "no password supplied")) << wideOpen.err;

    // A password file as Notepad may leave it: each is named for what it is.
    const std::string line = server->SocketDir() + ":5432:*:clerk:s3cret\n";
    const struct {
        const char* file;
        std::string content;
        const char* said;
    } handSaved[] = {
        {".pgpass", "\xEF\xBB\xBF" + line, "바이트 순서 표시(BOM)"},
        {".pgpass", std::string("\xFF\xFE", 2) + line, "UTF-16"},
        {".pgpass.txt", line, "'.txt'를 지워"},
    };
    for (const auto& c : handSaved) {
        fs::remove(dir.File(".pgpass"));
        fs::remove(dir.File(".pgpass.txt"));
        std::ofstream(dir.File(c.file), std::ios::binary) << c.content;
        ::chmod(dir.File(c.file).c_str(), 0600);
        Outcome r = RunTool({"link", Q(dir.File("n.mdb")), Q(server->Conninfo("clerk"))}, {}, env);
        EXPECT_EQ(r.status, 1) << c.said;
        EXPECT_TRUE(Has(r.err, c.said) && Has(r.err, "암호 파일")) << r.err;
        EXPECT_FALSE(fs::exists(dir.File("n.mdb")));
    }

    server->Stop();
    Outcome down = RunTool({"list", Q(link)});
    EXPECT_EQ(down.status, 1);
    EXPECT_TRUE(Has(down.err, "서버가 꺼져") && Has(down.err, server->SocketDir())) << down.err;
}

// --- the tool against psql and the sqlite3 shell, at an office's size ----------------

// A thousand real stamps (12 KB bitmaps, many to a page), one of them removed
// by another program and saved again with the tool: what `list`, `check`,
// `export --all` and `backup` report is what psql or the sqlite3 shell reads.
class ThousandStamps : public ::testing::TestWithParam<std::string> {
protected:
    TempDir dir;
    std::unique_ptr<PgServer> server;
    const std::string book = dir.File("dojang.mdb");
    static constexpr int kStamps = 1000;

    static std::string Name(int i) {
        const std::string n = std::to_string(i);
        return "도장" + std::string(4 - n.size(), '0') + n;
    }
    static Bytes Stamp(int i) {
        QImage image = Gradient(60 + i % 8, 64);
        image.setPixel(0, 0, static_cast<QRgb>(0xff000000u | static_cast<unsigned>(i * 7919)));
        return BmpBytes(image);
    }
    bool Server() const { return GetParam() == "pg"; }

    void SetUp() override {
        if (Server()) {
            if (PgServer::BinDir().empty())
                GTEST_SKIP() << PgServer::NotFound() << ": server tests skipped";
            server = std::make_unique<PgServer>(dir.File("pg"));
            Outcome r = RunTool({"link", Q(book), Q(server->Conninfo())});
            ASSERT_EQ(r.status, 0) << r.err;
            PGconn* c = PQconnectdb(server->Conninfo().c_str());
            PQclear(PQexec(c, "BEGIN"));
            for (int i = 0; i < kStamps; ++i) {
                const std::string name = Name(i);
                const Bytes pic = Stamp(i);
                const char* values[] = {name.c_str(), reinterpret_cast<const char*>(pic.data())};
                const int lengths[] = {0, static_cast<int>(pic.size())}, formats[] = {0, 1};
                PQclear(PQexecParams(c, "INSERT INTO pic_list VALUES ($1, $2)", 2, nullptr, values, lengths, formats, 0));
            }
            PQclear(PQexec(c, "COMMIT"));
            PQfinish(c);
        } else {
            MakePictureDb(book);
            sqlite3* db = nullptr;
            sqlite3_open(book.c_str(), &db);
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            for (int i = 0; i < kStamps; ++i) {
                sqlite3_stmt* s = nullptr;
                sqlite3_prepare_v2(db, "INSERT INTO pic_list VALUES (?, ?)", -1, &s, nullptr);
                const std::string name = Name(i);
                const Bytes pic = Stamp(i);
                sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_blob(s, 2, pic.data(), static_cast<int>(pic.size()), SQLITE_TRANSIENT);
                sqlite3_step(s);
                sqlite3_finalize(s);
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
    }
    // "name<TAB>bytes<TAB>hex" of every row, as the other program reads it, sorted.
    std::vector<std::string> ShellRows(const std::string& file, const std::string& where = "") {
        Outcome r = file.empty() ? RunProgram("psql", {Q(server->Conninfo()), "-AtX", "-F", "\t", "-c",
                                                       Q("SELECT pic_name, octet_length(pic), upper(encode(pic, 'hex')) "
                                                         "FROM pic_list " + where)})
                                 : RunProgram("sqlite3", {"-separator", "\t", Q(file),
                                                          Q("SELECT pic_name, length(pic), hex(pic) FROM pic_list " + where)});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    void Shell(const std::string& sql) {
        if (Server()) server->Sql(sql);
        else RawSql(book, sql);
    }
};

TEST_P(ThousandStamps, ToolReportsWhatTheShellReads) {
    Shell("DELETE FROM pic_list WHERE pic_name = '" + Name(500) + "'");
    WriteBytes(dir.File("again.bmp"), BmpBytes(Gradient(70, 70)));
    Outcome saved = RunTool({"import", Q(book), Q(Name(500)), Q(dir.File("again.bmp"))});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const auto shell = ShellRows(Server() ? "" : book);
    ASSERT_EQ(shell.size(), static_cast<std::size_t>(kStamps));

    // list: one line per stamp, its name and size as stored.
    Outcome list = RunTool({"list", Q(book)});
    ASSERT_EQ(list.status, 0) << list.err;
    std::vector<std::string> listed, stored;
    std::istringstream in(list.out);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] != '"') continue;
        const auto close = line.find("\"\t");
        listed.push_back(line.substr(1, close - 1) + "\t" + line.substr(close + 2, line.find(' ', close) - close - 2));
    }
    for (const auto& row : shell) stored.push_back(row.substr(0, row.rfind('\t')));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, stored);
    EXPECT_TRUE(Has(list.out, "도장 " + std::to_string(kStamps) + "개")) << list.out.substr(list.out.size() - 200);

    Outcome check = RunTool({"check", Q(book)});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_TRUE(Has(check.out, std::to_string(kStamps) + "개 모두")) << check.out;

    ASSERT_EQ(RunTool({"export", Q(book), "--all", Q(dir.File("all"))}).status, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("all")), fs::directory_iterator{}), kStamps);
    EXPECT_EQ(ReadBytes(dir.File("all/" + Name(500) + ".bmp")), ReadBytes(dir.File("again.bmp")));

    // backup: a local copy whose every row the sqlite3 shell reads as the source holds it.
    Outcome backup = RunTool({"backup", Q(book), Q(dir.File("copy.mdb"))});
    ASSERT_EQ(backup.status, 0) << backup.err;
    if (Server()) {
        EXPECT_TRUE(Has(backup.out, "도장 " + std::to_string(kStamps) + "개")) << backup.out;
    }
    EXPECT_EQ(ShellRows(dir.File("copy.mdb")), shell);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ThousandStamps, ::testing::Values("sqlite", "pg"),
                         [](const auto& info) { return info.param; });

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
