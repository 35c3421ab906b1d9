// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QIODevice>

// Writes a file by a name given as bytes for the system, through a
// temporary file beside it that replaces it only in commit(), as QSaveFile
// does for names that are text. Written bytes are gathered and go out in
// large writes; the first write error is kept with errno's reason.
class NativeSaveFile : public QIODevice {
public:
    explicit NativeSaveFile(QByteArray path);
    ~NativeSaveFile() override;
    NativeSaveFile(const NativeSaveFile &) = delete;
    NativeSaveFile &operator=(const NativeSaveFile &) = delete;

    // Creates the temporary file; false with errorString() when it cannot.
    bool open(OpenMode mode) override;
    // Writes what is left, syncs and puts the file in place; false with
    // errorString() when any of it failed (the temporary file is removed).
    bool commit();
    // Drops what was written; the file in place, if any, stays as it was.
    void cancel();

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool flushPending();
    void fail(int error);

    QByteArray path_;
    QByteArray tempPath_;
    QByteArray pending_;
    int fd_ = -1;
    int error_ = 0;
};
