// The Xtensa stubs' own division helpers (Debian's lx106 libgcc lacks
// them), built for the host and checked against the host's division on
// divisors where shift-and-subtract goes wrong: 1, the top bit, all ones.

#include <QTest>

#include <cstdint>

extern "C" {
#include "stub/xtensa/divide.h"
}

namespace {

const std::uint32_t divisors[] = {1, 3, 7, 10, 16, 0xFFFF, 0x80000000u, 0xFFFFFFFFu};

// Dividends around each divisor and at the ends of the range.
QList<std::uint32_t> dividends_for(std::uint32_t divisor) {
    return {0, divisor - 1, divisor, 0xFFFFFFFFu};
}

}  // namespace

class TestXtensaDivide : public QObject {
    Q_OBJECT

  private slots:
    void matches_the_host_data() {
        QTest::addColumn<std::uint32_t>("dividend");
        QTest::addColumn<std::uint32_t>("divisor");
        for (const std::uint32_t divisor : divisors) {
            for (const std::uint32_t dividend : dividends_for(divisor)) {
                QTest::addRow("%08x / %08x", dividend, divisor) << dividend << divisor;
            }
        }
    }

    void matches_the_host() {
        QFETCH(std::uint32_t, dividend);
        QFETCH(std::uint32_t, divisor);
        QCOMPARE(__udivsi3(dividend, divisor), dividend / divisor);
        QCOMPARE(__umodsi3(dividend, divisor), dividend % divisor);
        // The same bits as signed values; C rounds toward zero and the
        // remainder takes the dividend's sign.
        const auto signed_dividend = static_cast<std::int32_t>(dividend);
        const auto signed_divisor = static_cast<std::int32_t>(divisor);
        const std::int64_t quotient = std::int64_t{signed_dividend} / signed_divisor;
        const std::int64_t remainder = std::int64_t{signed_dividend} % signed_divisor;
        QCOMPARE(__divsi3(signed_dividend, signed_divisor), static_cast<std::int32_t>(quotient));
        QCOMPARE(__modsi3(signed_dividend, signed_divisor), static_cast<std::int32_t>(remainder));
    }

    // C leaves these undefined; the helpers must still answer, not trap.
    void edge_cases_answer_data() {
        QTest::addColumn<std::uint32_t>("unsigned_quotient");
        QTest::addColumn<std::uint32_t>("unsigned_remainder");
        QTest::addColumn<std::int32_t>("signed_quotient");
        QTest::addColumn<std::int32_t>("signed_remainder");
        QTest::addColumn<std::uint32_t>("dividend");
        QTest::addColumn<std::uint32_t>("divisor");
        QTest::newRow("by zero") << 0xFFFFFFFFu << 1234u << -1 << 1234 << 1234u << 0u;
        QTest::newRow("most negative by -1")
            << 0u << 0x80000000u << std::int32_t(INT32_MIN) << 0 << 0x80000000u << 0xFFFFFFFFu;
    }

    void edge_cases_answer() {
        QFETCH(std::uint32_t, unsigned_quotient);
        QFETCH(std::uint32_t, unsigned_remainder);
        QFETCH(std::int32_t, signed_quotient);
        QFETCH(std::int32_t, signed_remainder);
        QFETCH(std::uint32_t, dividend);
        QFETCH(std::uint32_t, divisor);
        QCOMPARE(__udivsi3(dividend, divisor), unsigned_quotient);
        QCOMPARE(__umodsi3(dividend, divisor), unsigned_remainder);
        const auto signed_dividend = static_cast<std::int32_t>(dividend);
        const auto signed_divisor = static_cast<std::int32_t>(divisor);
        QCOMPARE(__divsi3(signed_dividend, signed_divisor), signed_quotient);
        QCOMPARE(__modsi3(signed_dividend, signed_divisor), signed_remainder);
    }
};

QTEST_GUILESS_MAIN(TestXtensaDivide)
#include "test_xtensa_divide.moc"
