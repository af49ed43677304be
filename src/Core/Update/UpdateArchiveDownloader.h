#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QSslConfiguration>
#include <QString>

#include "Core/Update/UpdateError.h"
#include "Core/Update/UpdateRelease.h"

class QNetworkAccessManager;

namespace qm {

// A release's archive fetched over HTTPS into a private file in the temporary folder:
// the byte limit holds while the bytes arrive, a redirect to plain HTTP is refused before
// any body, and no "Quillmere-download-*" file outlives a failure. Main thread; the bytes
// go straight to disk.
class UpdateArchiveDownloader {
public:
    static constexpr qint64 byteLimit = 262'144'000;
    static constexpr double minimumProgressStep = 0.005;

    struct Settings {
        QNetworkAccessManager* network = nullptr;
        QSslConfiguration ssl;
        QString temporaryDirectory;
        qint64 byteLimit = UpdateArchiveDownloader::byteLimit;
        std::chrono::milliseconds timeout = std::chrono::seconds(120);
        // Stops the transfer; the download then fails with the transport's cancellation text.
        std::stop_token stop;
    };

    // The archive "Quillmere-update-<build>-<8 hex>.zip" (0600), or why not. `progress`
    // gets each published fraction on the main thread; the caller shows 0 before and 1
    // after.
    static QCoro::Task<std::expected<QString, UpdateError>> download(Settings settings, UpdateRelease release,
                                                                     std::function<void(double)> progress);
};

}  // namespace qm
