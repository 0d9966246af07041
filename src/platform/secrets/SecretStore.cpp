#include "platform/secrets/SecretStore.h"

#include "core/AppIdentity.h"
#include "platform/session/SessionBus.h"

// GLib names a struct field "signals"; this file needs no Qt keywords.
#undef signals
#include <libsecret/secret.h>

#include <memory>

namespace orvanta::platform {

namespace {

// Our own schema: one string attribute, "target". The schema name is stored with each item
// (xdg:schema), so our lookups never match items of other programs.
const SecretSchema* schema()
{
    static const SecretSchema* s = [] {
        static SecretSchema value{};
        value.name = "org.norvqt.Orvanta.Secret";
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0].name = "target";
        value.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        value.attributes[1].name = nullptr;
        return &value;
    }();
    return s;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// secret_password_free wipes the memory before freeing it.
struct PasswordFree {
    void operator()(gchar* p) const { secret_password_free(p); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

void setError(QString* error, int* code, const GError* e)
{
    if (error)
        *error = e && e->message ? QString::fromUtf8(e->message) : QStringLiteral("Secret Service error");
    if (code)
        *code = e ? e->code : -1;
}

// A failure found before asking the service.
bool failWithoutBus(int* code)
{
    if (code)
        *code = -1;
    return false;
}

// Whether an item with this target exists but is locked; fills the error when it is. A failed
// search counts as "no" (the lookup before it already answered).
bool hasLockedItem(const QByteArray& target, QString* error, int* code, GCancellable* cancellable)
{
    GHashTable* attributes = secret_attributes_build(schema(), "target", target.constData(), nullptr);
    if (!attributes)
        return false;
    GError* raw = nullptr;
    GList* items = secret_service_search_sync(nullptr, schema(), attributes, SECRET_SEARCH_ALL, cancellable, &raw);
    g_hash_table_unref(attributes);
    ErrorPtr e(raw);
    bool locked = false;
    for (GList* it = items; it; it = it->next)
        locked = locked || secret_item_get_locked(SECRET_ITEM(it->data));
    g_list_free_full(items, g_object_unref);
    if (locked) {
        if (error)
            *error = QStringLiteral("the keyring holding this secret is locked");
        if (code)
            *code = -1;
    }
    return locked;
}

} // namespace

GCancellable* SecretStore::cancellableOf(const SecretCancel* cancel)
{
    return cancel ? static_cast<GCancellable*>(cancel->m_cancellable) : nullptr;
}

SecretCancel::SecretCancel()
    : m_cancellable(g_cancellable_new())
{
}

SecretCancel::~SecretCancel() { g_object_unref(static_cast<GCancellable*>(m_cancellable)); }

void SecretCancel::cancel() { g_cancellable_cancel(static_cast<GCancellable*>(m_cancellable)); }

bool SecretCancel::isCancelled() const
{
    return g_cancellable_is_cancelled(static_cast<GCancellable*>(m_cancellable));
}

bool SecretStore::isAvailable(QString* error, const SecretCancel* cancel)
{
    if (!sessionBusConfigured(error))
        return false;
    if (lookup(QStringLiteral("__probe__"), nullptr, error, nullptr, cancel) == Status::Failed)
        return false;
    GCancellable* cancellable = cancellableOf(cancel);
    // A service without a usable keyring (a headless session: the daemon runs, its login
    // collection does not exist) answers searches but fails every store. Resolving the alias
    // neither unlocks the collection nor raises a prompt.
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &raw);
    ErrorPtr serviceError(raw);
    if (!service) {
        setError(error, nullptr, serviceError.get());
        return false;
    }
    raw = nullptr;
    SecretCollection* collection
        = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &raw);
    ErrorPtr collectionError(raw);
    g_object_unref(service);
    if (!collection) {
        if (collectionError)
            setError(error, nullptr, collectionError.get());
        else if (error)
            *error = QStringLiteral("Secret Service has no default collection");
        return false;
    }
    g_object_unref(collection);
    return true;
}

QString SecretStore::targetFor(const QString& key)
{
    // A development build keeps its own items: its "清除" never reaches the installed program's.
    return applicationNameFor(isDevelopmentMode()) + QStringLiteral(":orvanta/") + key;
}

bool SecretStore::store(const QString& key, const QByteArray& value, QString* error, int* code,
                        const SecretCancel* cancel)
{
    if (value.contains('\0')) {
        if (error)
            *error = QStringLiteral("secret value contains a NUL byte");
        if (code)
            *code = -1;
        return false;
    }
    if (!sessionBusConfigured(error))
        return failWithoutBus(code);
    const QByteArray target = targetFor(key).toUtf8();
    const QByteArray label = (applicationNameFor(isDevelopmentMode()) + QStringLiteral(": ") + key).toUtf8();
    GError* raw = nullptr;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                   value.constData(), cancellableOf(cancel), &raw, "target",
                                                   target.constData(), nullptr);
    ErrorPtr e(raw);
    if (!ok || e) {
        setError(error, code, e.get());
        return false;
    }
    return true;
}

SecretStore::Status SecretStore::lookup(const QString& key, QByteArray* value, QString* error, int* code,
                                        const SecretCancel* cancel)
{
    GCancellable* cancellable = cancellableOf(cancel);
    if (!sessionBusConfigured(error)) {
        failWithoutBus(code);
        return Status::Failed;
    }
    const QByteArray target = targetFor(key).toUtf8();
    GError* raw = nullptr;
    PasswordPtr password(
        secret_password_lookup_sync(schema(), cancellable, &raw, "target", target.constData(), nullptr));
    ErrorPtr e(raw);
    if (e) {
        setError(error, code, e.get());
        return Status::Failed;
    }
    if (!password) {
        // A locked collection hides its items from the lookup as if they did not exist (the
        // unlock prompt fails without a display); only a search shows they are there.
        const bool locked = hasLockedItem(target, error, code, cancellable);
        if (g_cancellable_is_cancelled(cancellable)) {
            // The search was given up: whether the item exists is not known.
            if (error)
                *error = QStringLiteral("the Secret Service call was cancelled");
            if (code)
                *code = -1;
            return Status::Failed;
        }
        return locked ? Status::Failed : Status::NotFound;
    }
    if (value)
        *value = QByteArray(password.get());
    return Status::Found;
}

bool SecretStore::clear(const QString& key, QString* error, int* code, const SecretCancel* cancel)
{
    if (!sessionBusConfigured(error))
        return failWithoutBus(code);
    const QByteArray target = targetFor(key).toUtf8();
    GError* raw = nullptr;
    secret_password_clear_sync(schema(), cancellableOf(cancel), &raw, "target", target.constData(), nullptr);
    ErrorPtr e(raw);
    if (e) {
        setError(error, code, e.get());
        return false;
    }
    return true;
}

} // namespace orvanta::platform
