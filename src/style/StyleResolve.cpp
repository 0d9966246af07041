// Which style governs a piece of work: StyleStore::resolve and the Resolution record.

#include "style/StyleStore.h"

namespace orvanta::services::style
{

namespace
{

QString neutralRef()
{
    return QLatin1String(kNeutralStyleRef);
}

} // namespace

// The switch has no default, so a compiler that checks enum switches can point out a new source
// that lacks a key. Builtin leaves through the break and takes the return after the switch.
QString resolveSourceKey(ResolveSource source)
{
    switch (source) {
    case ResolveSource::Explicit:
        return QStringLiteral("explicit");
    case ResolveSource::InstructorDefault:
        return QStringLiteral("instructor_default");
    case ResolveSource::ClientBinding:
        return QStringLiteral("client_binding");
    case ResolveSource::GlobalDefault:
        return QStringLiteral("global_default");
    case ResolveSource::Builtin:
        break;
    }
    return QStringLiteral("builtin");
}

QString resolveSourceLabel(const Resolution& resolution)
{
    const QString who = resolution.instructorName.isEmpty() ? resolution.instructorId : resolution.instructorName;
    switch (resolution.source) {
    case ResolveSource::Explicit:
        return QStringLiteral("显式指定");
    case ResolveSource::InstructorDefault:
        return QStringLiteral("讲师默认（%1）").arg(who);
    case ResolveSource::ClientBinding:
        return QStringLiteral("客户端绑定");
    case ResolveSource::GlobalDefault:
        return resolution.via ? QStringLiteral("全局默认（未单独设置，经讲师「%1」的讲师默认）").arg(who)
                              : QStringLiteral("全局默认");
    case ResolveSource::Builtin:
        break;
    }
    return QStringLiteral("内置兜底");
}

QJsonObject Resolution::toJson(bool withProfile) const
{
    // meta may be absent: toObject() then gives an empty object, name is left out and status reads
    // as "draft", the same default styles() uses.
    const QJsonObject meta = profile.value(QLatin1String("meta")).toObject();
    QJsonObject out { { "style_id", styleId } };
    if (meta.contains(QLatin1String("name")))
        out.insert(QStringLiteral("name"), meta.value(QLatin1String("name")));
    out.insert(QStringLiteral("status"), meta.value(QLatin1String("status")).toString(QStringLiteral("draft")));
    out.insert(QStringLiteral("source"), resolveSourceKey(source));
    out.insert(QStringLiteral("source_label"), resolveSourceLabel(*this));
    out.insert(QStringLiteral("instructor"), instructorId);
    out.insert(QStringLiteral("instructor_name"), instructorName);
    if (via)
        out.insert(QStringLiteral("via"), resolveSourceKey(*via));
    if (!warnings.isEmpty())
        out.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
    if (withProfile)
        out.insert(QStringLiteral("profile"), profile);
    return out;
}

// Loads and validates one candidate and fills the resolution only once it is accepted. A refusal
// changes nothing but warnings, so resolve can try the next candidate with the same record while
// the reasons pile up in the order tried.
bool StyleStore::tryCandidate(
    Resolution& resolution, const QString& ref, ResolveSource source, const QString& hint) const
{
    QString canonical;
    QString error;
    const std::optional<QJsonObject> profile = loadUsableStyle(ref, &canonical, &error);
    if (!profile) {
        resolution.warnings.append(error);
        return false;
    }
    const bool draft = profile->value(QLatin1String("meta")).toObject().value(QLatin1String("status")).toString()
        != QLatin1String("active");
    // A draft is refused as a default but accepted when asked for explicitly, with the warning
    // below. The neutral style is exempt because it ends the fallback chain and must not be
    // dropped for its status.
    if (source != ResolveSource::Explicit && draft && canonical != neutralRef()) {
        resolution.warnings.append(QStringLiteral("默认风格 %1 已改回草稿（draft），不再当默认用，按优先级退到下一级。"
                                                  "确认可用后 style_save(status=\"active\")")
                                       .arg(canonical));
        return false;
    }
    resolution.styleId = canonical;
    resolution.profile = *profile;
    resolution.source = source;
    // A hint names the instructor the work is for, who need not own the style: builtin/neutral
    // with the hint "ann" is credited to ann. Without a hint the part before the slash is taken,
    // so ann/daily gives ann.
    resolution.instructorId = hint.isEmpty() ? canonical.left(canonical.indexOf(QLatin1Char('/'))) : hint;
    const std::optional<Instructor> owner = instructor(resolution.instructorId);
    resolution.instructorName = owner ? owner->name : QString();
    if (draft)
        resolution.warnings.append(QStringLiteral("风格 %1 还是草稿（draft）").arg(canonical));
    return true;
}

// Tries the sources from most to least specific: style, instructor, client binding, global style,
// global instructor, builtin. Only an unusable explicit style or an unknown named instructor
// returns nullopt; broken defaults become warnings and the search goes on. error must not be null,
// since both failures write through it.
std::optional<Resolution> StyleStore::resolve(
    const QString& styleRef, const QString& instructorId, const QString& clientName, QString* error) const
{
    Resolution resolution;
    const QString namedInstructor = instructorId.trimmed();

    if (!styleRef.trimmed().isEmpty()) {
        QString canonical;
        // The explicit style is loaded here first so that its failure reaches the caller's error
        // and ends the search instead of turning into a warning.
        if (!loadUsableStyle(styleRef, &canonical, error))
            return std::nullopt;
        tryCandidate(resolution, canonical, ResolveSource::Explicit, namedInstructor);
        return resolution;
    }

    if (!namedInstructor.isEmpty()) {
        const std::optional<Instructor> named = instructor(namedInstructor);
        if (!named) {
            *error = QStringLiteral("讲师 %1 不存在。调 instructor_list 看现有讲师").arg(instructorId);
            return std::nullopt;
        }
        if (!named->defaultStyle.isEmpty()
            && tryCandidate(resolution, named->defaultStyle, ResolveSource::InstructorDefault, named->id))
            return resolution;
        // A named instructor ends the search here: client bindings and global defaults are not
        // consulted, and the neutral style is used on that instructor's behalf.
        resolution.warnings.append(QStringLiteral("讲师 %1 没有可用的默认风格，用内置中性风格").arg(named->id));
        tryCandidate(resolution, neutralRef(), ResolveSource::InstructorDefault, named->id);
        return resolution;
    }

    const QJsonObject d = defaults();
    if (!clientName.isEmpty()) {
        // A client without a binding is no skipped candidate: only a binding that is set and
        // cannot be used is worth a warning.
        const QString bound = d.value(QLatin1String("client_bindings")).toObject().value(clientName).toString();
        if (!bound.isEmpty()) {
            if (tryCandidate(resolution, bound, ResolveSource::ClientBinding, QString()))
                return resolution;
            resolution.warnings.append(QStringLiteral("客户端 %1 绑定的风格 %2 已失效，跳过").arg(clientName, bound));
        }
    }
    const QString defStyle = d.value(QLatin1String("default_style")).toString();
    const QString defInstr = d.value(QLatin1String("default_instructor")).toString();
    if (!defStyle.isEmpty()) {
        // default_instructor is passed as the hint, so it takes precedence over the owner in the
        // style's reference.
        if (tryCandidate(resolution, defStyle, ResolveSource::GlobalDefault, defInstr))
            return resolution;
        resolution.warnings.append(QStringLiteral("全局默认风格 %1 已失效，跳过").arg(defStyle));
    }
    if (!defInstr.isEmpty()) {
        // via is set before the attempts because resolveSourceLabel uses it to tell a style
        // reached through the global instructor from one set as default_style. It is reset if that
        // instructor does not exist, so the builtin result below does not carry it.
        resolution.via = ResolveSource::InstructorDefault;
        const std::optional<Instructor> global = instructor(defInstr);
        if (!global) {
            resolution.warnings.append(QStringLiteral("全局默认讲师 %1 不存在，跳过").arg(defInstr));
            resolution.via.reset();
        } else {
            if (!global->defaultStyle.isEmpty()
                && tryCandidate(resolution, global->defaultStyle, ResolveSource::GlobalDefault, global->id))
                return resolution;
            tryCandidate(resolution, neutralRef(), ResolveSource::GlobalDefault, global->id);
            return resolution;
        }
    }
    tryCandidate(resolution, neutralRef(), ResolveSource::Builtin, QLatin1String(kBuiltinInstructor));
    return resolution;
}

} // namespace orvanta::services::style
