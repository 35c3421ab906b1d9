// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

#include <memory>

class DlgGif;
class QPushButton;
class Quorvel;

// The program's only window, "Demo": two buttons and the player, laid out in
// twips. A click on cmdPlay shows the example animation; a click on cmdLoad
// lets the user pick a GIF and shows it.
class FrmMain : public QWidget {
    Q_OBJECT

public:
    explicit FrmMain(QWidget *parent = nullptr);
    ~FrmMain() override;

    QPushButton *cmdPlay() const;
    QPushButton *cmdLoad() const;
    Quorvel *quorvel1() const;
    DlgGif *dlgGif() const;

private:
    class Private;
    std::unique_ptr<Private> const d;
};
