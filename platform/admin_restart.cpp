/*
 * Starts program as the administrator through an elevation helper, pkexec looked up on the PATH
 * unless a helper was set, and reports through the optional error string why it could not.
 */
#include "platform/admin_restart.h"

#include <QProcess>
#include <QStandardPaths>

namespace {
QString helper_override;
} // namespace

void platform_set_elevation_helper(const QString &helper) { helper_override = helper; }

int platform_restart_as_admin(const QString &program, const QStringList &args, QString *error)
{
    const QString helper =
        helper_override.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("pkexec")) : helper_override;
    if (helper.isEmpty()) {
        if (error)
            *error = QStringLiteral("pkexec (policykit-1) is not installed");
        return -1;
    }
    // startDetached returns once the helper is running, so 0 means only that it started, not that
    // the password was given or program ran; the helper gets program as its first argument.
    if (!QProcess::startDetached(helper, QStringList{program} + args)) {
        if (error)
            *error = QStringLiteral("%1 could not be started").arg(helper);
        return -1;
    }
    return 0;
}
