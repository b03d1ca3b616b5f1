// Records an audit can trust, on SQLite and on a real PostgreSQL server:
// signatures checked against the trusted keys, each tampering an attacker
// with write access could do in plain SQL caught, a server that refuses
// changes to its writers, and a hung or locked database that costs a
// session at most its budget, its records delivered from the spool later.
#include "LoggerBlocks.h"
#include "PgCluster.h"
#include "QStringPrinting.h"

#include <RecordChain.h>
#include <RecordServer.h>
#include <RecordSpool.h>
#include <RecordsLink.h>

#include <Cylinders.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <gtest/gtest.h>


using namespace r310::records;

QT_BEGIN_NAMESPACE
// QString in failure messages.
static std::ostream &operator<<(std::ostream &out, const QString &text) { return out << text.toStdString(); }
QT_END_NAMESPACE

namespace recordstest {
namespace {

// Readable and writable by its owner, by no one else.
bool OwnerOnly(const QString &path)
{
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions p = QFileInfo(path).permissions();
    return (p & QFileDevice::ReadOwner) && (p & QFileDevice::WriteOwner) && !(p & others);
}

const QString kSerial = QStringLiteral("00007001");

class TrustTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        if (!store_)
            return;
        ASSERT_TRUE(store_->key()) << store_->keyError();
        trusted_.trusted = std::vector<TrustedKey>{{store_->key()->publicKey, KeyId(store_->key()->publicKey), "PC 1"}};
        store_->Append(kSerial, kind::kConnection, {{QStringLiteral("customerId"), QStringLiteral("Site 1")}});
        store_->AppendLogger(kSerial, {}, LoggerBlocks(4, 7000, 2));
        calibration_ = store_->Append(kSerial, kind::kCalibration,
                                      {{QStringLiteral("calibration"), "span"}, {QStringLiteral("outcome"), "OK"}});
        store_->Append(kSerial, kind::kHornCheck, {{QStringLiteral("outcome"), QStringLiteral("OK")}});
        CylinderRegister(*store_).Add({"L-7", 1, 1, "CO", "ppm", 50, QDate(2030, 1, 1), "N2", "Gasco", false}, &error_);
        ASSERT_TRUE(error_.isEmpty()) << error_;
        ASSERT_TRUE(CylinderRegister(*store_).Retire(QStringLiteral("L-7"), &error_)) << error_;
        head_ = ChainHead{kSerial, calibration_.seq, store_->Record(calibration_.id)->hash};
        trusted_.heads = {head_};
    }

    void Sql(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(store_->database());
        if (values.isEmpty()) {
            EXPECT_TRUE(q.exec(sql)) << sql << ": " << q.lastError().text();
            return;
        }
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        EXPECT_TRUE(q.exec()) << sql << ": " << q.lastError().text();
    }

    // What an attacker does who edits the newest records: the hashes from
    // record `seq` on recomputed, the instrument's head moved along.
    void Rehash(qint64 from)
    {
        QSqlQuery q(store_->database());
        q.prepare(QStringLiteral("SELECT r.id, r.seq, r.kind, r.recorded_at, r.host, r.os_user, r.program, r.version, "
                                 "r.body, r.prev_hash FROM r310_record r ORDER BY r.seq"));
        ASSERT_TRUE(q.exec());
        QString previous;
        std::vector<std::pair<qint64, std::pair<QString, QString>>> rows;
        while (q.next()) {
            if (q.value(1).toLongLong() < from) {
                previous = store_->Record(q.value(0).toLongLong())->hash;
                continue;
            }
            StoredRecord r;
            r.kind = q.value(2).toString();
            r.recordedAt = q.value(3).toString();
            r.host = q.value(4).toString();
            r.user = q.value(5).toString();
            r.program = q.value(6).toString();
            r.version = q.value(7).toString();
            const QString hash = RecordHash(previous, kSerial, q.value(1).toLongLong(), r, q.value(8).toString(), {});
            rows.push_back({q.value(0).toLongLong(), {previous, hash}});
            previous = hash;
        }
        q.finish();
        for (const auto &[id, hashes] : rows)
            Sql(QStringLiteral("UPDATE r310_record SET prev_hash = ?, hash = ? WHERE id = ?"), {hashes.first, hashes.second, id});
        Sql(QStringLiteral("UPDATE r310_instrument SET head_hash = ?"), {previous});
    }

    VerifyResult Attacked(const std::function<void()> &attack)
    {
        Sql(QStringLiteral("BEGIN"));
        attack();
        const VerifyResult result = store_->Verify(trusted_);
        Sql(QStringLiteral("ROLLBACK"));
        return result;
    }

    VerifyOptions trusted_;
    AppendResult calibration_;
    ChainHead head_;
    QString error_;
};

TEST_P(TrustTest, AnUntouchedStoreVerifiesAndEachAttackInPlainSqlFails)
{
    const VerifyResult intact = store_->Verify(trusted_);
    ASSERT_TRUE(intact.ok) << intact.problem;
    ASSERT_EQ(intact.signers.size(), 1u);
    EXPECT_EQ(intact.signers[0].count, 5); // four records and the cylinder's row
    EXPECT_EQ(intact.signers[0].trustedAs, QStringLiteral("PC 1"));
    const VerifyResult untrusted = store_->Verify();
    EXPECT_TRUE(untrusted.ok && untrusted.signers.at(0).trustedAs.isEmpty()) << untrusted.problem;

    const qint64 cal = calibration_.id;
    const std::vector<std::pair<const char *, std::function<void()>>> attacks{
        {"calibration edited, chain recomputed",
         [&] {
             Sql(QStringLiteral("UPDATE r310_record SET body = replace(body, 'OK', 'Error') WHERE id = ?"), {cal});
             Rehash(calibration_.seq);
         }},
        {"sample edited", [&] { Sql(QStringLiteral("UPDATE r310_sample SET alarm = alarm + 1 WHERE time = 7000")); }},
        {"forged calibration appended, unsigned",
         [&] {
             Sql(QStringLiteral("INSERT INTO r310_record (id, instrument_id, seq, kind, recorded_at, host, os_user, "
                                "program, version, body, detail, prev_hash, hash) SELECT id + 100, instrument_id, seq + 2, "
                                "kind, recorded_at, host, os_user, program, version, body, detail, '', '' FROM "
                                "r310_record WHERE id = ?"),
                 {cal});
             Sql(QStringLiteral("UPDATE r310_instrument SET head_seq = head_seq + 1"));
             Rehash(calibration_.seq + 2);
         }},
        {"newest calibration and all after it deleted",
         [&] {
             Sql(QStringLiteral("DELETE FROM r310_record WHERE seq >= ?"), {calibration_.seq});
             Sql(QStringLiteral("UPDATE r310_instrument SET head_seq = ?, last_calibration = NULL"), {calibration_.seq - 1});
             Rehash(calibration_.seq);
         }},
        {"instrument deleted",
         [&] {
             for (const char *table : {"r310_sample", "r310_event", "r310_record", "r310_instrument"})
                 Sql(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
         }},
        {"cylinder un-retired", [&] { Sql(QStringLiteral("UPDATE r310_cylinder SET retired = 0")); }},
        {"cylinder's expiry extended, its hash recomputed",
         [&] {
             Sql(QStringLiteral("UPDATE r310_cylinder SET expires = '2040-01-01'"));
             QSqlQuery q(store_->database());
             ASSERT_TRUE(q.exec(QStringLiteral("SELECT %1 FROM r310_cylinder").arg(kCylinderSignedColumns)) && q.next());
             QVariantList values;
             for (int n = 0; n < 11; ++n)
                 values.append(q.value(n));
             q.finish();
             Sql(QStringLiteral("UPDATE r310_cylinder SET hash = ?"), {CylinderHash(values)});
         }},
        {"record id changed",
         [&] {
             Sql(QStringLiteral("UPDATE r310_record SET id = id + 500 WHERE id = ?"), {cal});
             Sql(QStringLiteral("UPDATE r310_instrument SET last_calibration = ?"), {cal + 500});
         }},
    };
    for (const auto &[what, attack] : attacks) {
        const VerifyResult result = Attacked(attack);
        EXPECT_FALSE(result.ok) << what;
        EXPECT_FALSE(result.problem.isEmpty()) << what;
    }
    // Another workstation's key, not on the list.
    qputenv("XDG_CONFIG_HOME", homes_->filePath(QStringLiteral("other")).toUtf8());
    auto other = RecordStore::Open(store_->target(), &error_);
    qputenv("XDG_CONFIG_HOME", homes_->filePath(QStringLiteral("config")).toUtf8());
    ASSERT_TRUE(other) << error_;
    ASSERT_TRUE(other->Append(kSerial, kind::kCalibration, {{QStringLiteral("outcome"), "OK"}}).ok);
    const VerifyResult foreign = store_->Verify(trusted_);
    EXPECT_FALSE(foreign.ok);
    EXPECT_TRUE(foreign.problem.contains(QLatin1String("not trusted"))) << foreign.problem;
}

TEST_P(TrustTest, ARecordsFileIsTheUsersAloneAndAPasswordIsNeverEchoed)
{
    if (store_->target().kind == RecordsTarget::Kind::Sqlite)
        EXPECT_TRUE(OwnerOnly(store_->target().path));
    EXPECT_TRUE(OwnerOnly(WorkstationKeyPath()));
    for (const char *url : {"postgresql://ann:Secret7@db.example/", "postgresql://ann:Secret7@db/x/y"}) {
        const RecordsChoice choice = ParseRecordsUrl(QLatin1String(url));
        EXPECT_FALSE(choice.ok()) << url;
        EXPECT_FALSE(choice.error.contains(QLatin1String("Secret7"))) << choice.error;
    }
}

TEST_P(TrustTest, AHungOrLockedDatabaseCostsAtMostTheBudgetAndTheSpoolIsDeliveredAfterwards)
{
    const QString spool = dir_.filePath(QStringLiteral("spool.jsonl"));
    const bool pg = store_->target().kind == RecordsTarget::Kind::Postgres;
    QElapsedTimer elapsed;
    {
        RecordsLink link(store_->target(), CurrentOrigin(QStringLiteral("test")), spool);
        ASSERT_TRUE(link.Append(kSerial, kind::kHornCheck, {{QStringLiteral("outcome"), "before"}}).ok) << link.problem();
        // A hung server, or another program holding the file's write lock.
        std::unique_ptr<ServerStopped> stopped;
        if (pg)
            stopped = std::make_unique<ServerStopped>(*cluster_);
        else
            Sql(QStringLiteral("BEGIN IMMEDIATE"));
        elapsed.start();
        const AppendResult late = link.AppendLogger(kSerial, {}, LoggerBlocks(3, 90000, 4));
        EXPECT_TRUE(late.spooled) << late.error;
        EXPECT_TRUE(link.Append(kSerial, kind::kHornCheck, {{QStringLiteral("outcome"), "after"}}).spooled);
        EXPECT_EQ(link.spooled(), 2);
        EXPECT_LE(elapsed.elapsed(), kSessionBudgetMs + 500);
        if (!pg)
            Sql(QStringLiteral("ROLLBACK"));
    }
    EXPECT_LE(elapsed.elapsed(), kSessionBudgetMs + 1000);
    EXPECT_TRUE(OwnerOnly(spool));
    {
        // A window's link never waits; what its stuck thread holds goes to the spool.
        RecordsLink window(store_->target(), CurrentOrigin(QStringLiteral("test")), spool);
        window.setQueued(true);
        ASSERT_TRUE(window.Append(kSerial, kind::kHornCheck, {{QStringLiteral("outcome"), "window"}}).ok);
        while (window.waiting() > 0) // written, and the spool of the first session delivered with it
            QThread::msleep(20);
        std::unique_ptr<ServerStopped> stopped;
        if (pg)
            stopped = std::make_unique<ServerStopped>(*cluster_);
        else
            Sql(QStringLiteral("BEGIN IMMEDIATE"));
        elapsed.restart();
        EXPECT_TRUE(window.Append(kSerial, kind::kHornCheck, {{QStringLiteral("outcome"), "queued"}}).ok);
        EXPECT_LT(elapsed.elapsed(), 200);
        EXPECT_EQ(window.waiting(), 1);
        QThread::msleep(kSessionBudgetMs + 300);
        EXPECT_EQ(window.waiting(), 1);
        EXPECT_EQ(SpoolCount(spool), 1);
        if (!pg)
            Sql(QStringLiteral("ROLLBACK"));
    }
    // The next run reaches the database: everything arrives, once.
    RecordsLink next(store_->target(), CurrentOrigin(QStringLiteral("test")), spool);
    ASSERT_TRUE(next.Append(kSerial, kind::kHornCheck, {{QStringLiteral("outcome"), "next"}}).ok) << next.problem();
    EXPECT_EQ(next.delivered(), 1);
    EXPECT_EQ(SpoolCount(spool), 0);
    const std::vector<StoredRecord> history = store_->History(kSerial, {});
    QStringList outcomes;
    for (const StoredRecord &r : history) {
        if (r.kind == kind::kHornCheck)
            outcomes << r.body.value(QStringLiteral("outcome")).toString();
    }
    EXPECT_EQ(outcomes, QStringList({"OK", "before", "after", "window", "queued", "next"}));
    EXPECT_EQ(store_->LoggerDownload(history.at(history.size() - 5).id)->size(), 3u);
    const VerifyResult verified = store_->Verify(trusted_);
    EXPECT_TRUE(verified.ok) << verified.problem;
}

INSTANTIATE_TEST_SUITE_P(Databases, TrustTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto &info) { return std::string(info.param); });

class ServerTest : public TrustTest {};

TEST_P(ServerTest, AWriterAddsRecordsButCannotChangeOrRemoveThemAndAReaderOnlyReads)
{
    ASSERT_TRUE(SetUpServer(*store_, &error_)) << error_;
    ASSERT_TRUE(SetUpServer(*store_, &error_)) << "a second run: " << error_;
    Sql(QStringLiteral("CREATE ROLE ws1 LOGIN IN ROLE r310_writer"));
    Sql(QStringLiteral("CREATE ROLE safety LOGIN IN ROLE r310_reader"));
    const QString database = store_->target().database;
    auto writer = RecordStore::Open(ParseRecordsUrl(cluster_->Url(database, QStringLiteral("ws1"))).target, &error_);
    ASSERT_TRUE(writer) << error_;
    ASSERT_TRUE(writer->Append(kSerial, kind::kHornCheck, {{QStringLiteral("outcome"), "OK"}}).ok);
    ASSERT_TRUE(writer->AppendLogger(kSerial, {}, LoggerBlocks(2, 100, 1)).ok);
    ASSERT_TRUE(CylinderRegister(*writer).Add({"L-1", 1, 1, "CO", "ppm", 50, QDate(2030, 1, 1), "", "", false}, &error_))
        << error_;
    ASSERT_TRUE(CylinderRegister(*writer).Retire(QStringLiteral("L-1"), &error_)) << error_;
    for (const char *sql : {"UPDATE r310_record SET body = '{}'", "DELETE FROM r310_record", "TRUNCATE r310_record",
                            "UPDATE r310_sample SET raws = raws", "DELETE FROM r310_sample", "TRUNCATE r310_event",
                            "DELETE FROM r310_instrument", "UPDATE r310_instrument SET head_seq = 0",
                            "DELETE FROM r310_cylinder", "UPDATE r310_cylinder SET expires = '2040-01-01'",
                            "DELETE FROM r310_key"}) {
        for (RecordStore *as : {writer.get(), store_.get()}) { // the owner is refused by the triggers too
            QSqlQuery q(as->database());
            EXPECT_FALSE(q.exec(QLatin1String(sql))) << sql << " as " << as->target().user;
        }
    }
    auto reader = RecordStore::Open(ParseRecordsUrl(cluster_->Url(database, QStringLiteral("safety"))).target, &error_);
    ASSERT_TRUE(reader) << error_;
    EXPECT_EQ(reader->History(kSerial, {}).size(), 6u);
    EXPECT_FALSE(reader->Append(kSerial, kind::kHornCheck, {}).ok);
    EXPECT_TRUE(store_->Verify().ok);
}

INSTANTIATE_TEST_SUITE_P(Databases, ServerTest, ::testing::Values("postgresql"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
} // namespace recordstest
