/*
 * Builds the warning box for replacing subtitles and later interprets its outcome. The two
 * functions share no state except the box: the first gives the replace button an object name, and
 * the second compares the clicked button with that name, so both strings must stay equal.
 */
#include "ui/speech/SubtitleConsentDialog.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace orvanta
{
namespace
{

QString confirmTr(const char* text)
{
    return QCoreApplication::translate("SubtitleReplaceConfirm", text);
}

} // namespace

QMessageBox* createSubtitleReplaceConfirmBox(const SubtitleReplaceInfo& info, QWidget* parent)
{
    auto* box = new QMessageBox(QMessageBox::Warning, confirmTr("重新识别字幕"),
        confirmTr("「%1」已经有 %2 句字幕。重新识别成功后会用新结果整体替换它们。").arg(info.title).arg(info.existingCount),
        QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("subtitleReplaceConfirmBox"));
    // The recording's title is part of the message, so markup in it must appear literally.
    box->setTextFormat(Qt::PlainText);
    QString informative = confirmTr("替换会丢掉现有字幕上的手动修改，无法撤销；识别失败时保留原字幕不动。");
    // Optional warnings go on lines of their own; with editedCount 0 no line about edited
    // subtitles appears.
    if (info.editedCount > 0)
        informative += QLatin1Char('\n') + confirmTr("其中 %1 句手动改过，会一并丢失。").arg(info.editedCount);
    if (info.hasDerivedContent)
        informative
            += QLatin1Char('\n') + confirmTr("这条录制的章节 / 摘要是根据旧字幕生成的，替换后请到高级剪辑的「摘要」里重新生成。");
    box->setInformativeText(informative);
    QPushButton* replace = box->addButton(confirmTr("替换"), QMessageBox::AcceptRole);
    replace->setObjectName(QStringLiteral("subtitleReplaceConfirmButton"));
    QPushButton* cancel = box->addButton(confirmTr("取消"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("subtitleReplaceCancelButton"));
    // Enter and Escape both lead to cancel, so replacing takes a deliberate choice.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

bool isReplaceConfirmed(const QMessageBox* box)
{
    if (!box)
        return false;
    // The clicked button is null until the box has been answered, which counts as not confirmed.
    const QAbstractButton* clicked = box->clickedButton();
    return clicked && clicked->objectName() == QLatin1String("subtitleReplaceConfirmButton");
}

} // namespace orvanta
