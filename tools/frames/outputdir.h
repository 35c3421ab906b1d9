// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// The folder the PNGs and frames.json go to, named by the bytes the command
// line gave: the name is never decoded, so a folder whose name is not UTF-8
// is the folder asked for. Errors carry the system's reason (errno).
class OutputDir {
public:
    explicit OutputDir(QByteArray path);

    // Creates the folder and its parents as needed.
    bool create(QString *error);

    // The path of a file in the folder, as bytes for the system.
    QByteArray filePath(const QByteArray &name) const;
    // The folder's path as the system takes it.
    const std::string &nativePath() const { return nativePath_; }
    // The path for messages (bytes that are not UTF-8 shown as U+FFFD).
    QString displayPath(const QByteArray &name = {}) const;

    // Creates or truncates `name` and writes all of `bytes` to it; on
    // failure `error` says why ("cannot write PATH: REASON"). Uses no Qt,
    // so that it is safe on any thread and under memory pressure.
    bool writeFile(
        const std::string &name, const std::vector<std::uint8_t> &bytes, std::string &error) const;

    // Removes a file of the folder; a file that is not there is no error.
    void removeFile(const QByteArray &name) const;
    // Removes the folder if create() made it and it is empty.
    void removeIfCreated() const;

private:
    QByteArray path_;
    std::string nativePath_;
    bool created_ = false;
};

// The reason errno gives for an error number ("No space left on device").
std::string systemErrorText(int error);
