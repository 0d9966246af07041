// Repeated measurement for the benchmarks that race our pipeline against one ffmpeg command: the
// two sides take turns over several rounds, so that a slow spell of the machine falls on both,
// and each side is summed up by its median.
#pragma once

#include <QList>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvanta::bench
{

// "--rounds N" (1 to 20) from the command line, else `fallback`.
inline int roundsArg(int argc, char** argv, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            return std::clamp(std::atoi(argv[i + 1]), 1, 20);
    }
    return fallback;
}

// Whether round `round` runs our side first: the order alternates.
inline bool oursFirst(int round)
{
    return round % 2 == 0;
}

inline double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    return values.size() % 2 ? values.at(mid) : (values.at(mid - 1) + values.at(mid)) / 2;
}

// Keeps `cores` processor cores busy for its life with spinning shell loops, as a user's machine
// running something else besides would, unless the command line says "--no-load".
class BusyCores
{
public:
    BusyCores(int argc, char** argv, int cores)
    {
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--no-load") == 0)
                return;
        }
        for (int i = 0; i < cores; ++i) {
            auto* spinner = new QProcess;
            spinner->start(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("while :; do :; done") });
            if (spinner->waitForStarted())
                m_spinners.append(spinner);
            else
                delete spinner;
        }
    }
    ~BusyCores()
    {
        for (QProcess* spinner : std::as_const(m_spinners)) {
            spinner->kill();
            spinner->waitForFinished();
            delete spinner;
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    int count() const { return int(m_spinners.size()); }

private:
    QList<QProcess*> m_spinners;
};

} // namespace orvanta::bench
