/*
 * Builds the live recording screen and keeps it tied to one model: a header with four phase chips,
 * the step list, a dark stage with the preview, and a control bar. setupUi() creates the widgets
 * first, because paintIcons() and refresh() work on them. After that, a model change leads to
 * refresh(), and a theme change to paintIcons() followed by refresh(). The buttons carry out
 * nothing themselves; they emit signals for the owner to act on. Preview images arrive separately
 * through setPreview(), and the text getters read back what the labels and the takeover button
 * show.
 */
#include "ui/main/home/AiLiveView.h"

#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"
#include "ui/main/home/AiLiveStepList.h"
#include "ui/main/model/AiLiveModel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvanta {

namespace {

    // The default format lets Qt detect markup, which suits labels filled with the view's own
    // words. Labels that show text from outside must pass Qt::PlainText, or a title containing
    // tags would be rendered as rich text.
    QLabel* liveLabel(const char* name, QWidget* parent, Qt::TextFormat format = Qt::AutoText)
    {
        auto* l = new QLabel(parent);
        l->setObjectName(QLatin1String(name));
        l->setTextFormat(format);
        return l;
    }

    // The role and size are applied here, while text, icon and signal are left to the caller.
    QPushButton* button(const char* name, ButtonRole role, ButtonSize size, QWidget* parent)
    {
        auto* b = new QPushButton(parent);
        b->setObjectName(QLatin1String(name));
        UiStyle::applyButtonRole(b, role, size);
        return b;
    }

    QPixmap iconPixmap(IconFactory::Kind kind, const QString& colour, int size)
    {
        return IconFactory::make(kind, UiStyle::color(colour), size).pixmap(size, size);
    }

} // namespace

AiLiveView::AiLiveView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("aiLiveView"));
    setupUi();
    // Icons are pixmaps with the colour painted in, so a style sheet can't recolour them and they
    // must be drawn again. paintIcons() runs before refresh() because it clears the pause button's
    // "iconKind", which the refresh is then to fill; the first build below keeps the same order.
    UiStyle::onThemeChanged(this, [this] {
        paintIcons();
        refresh();
    });
    paintIcons();
    refresh();
}

AiLiveView::~AiLiveView()
{
    // A model among the children dies after this view's own part: it must not call back into it.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
}

void AiLiveView::setupUi()
{
    // The sheet is passed as a function that reads the palette when it is called, not as a
    // finished string with one theme's colours in it.
    UiStyle::bindStyleSheet(this, [] {
        const Palette& p = UiStyle::palette();
        // Each arg() call fills the lowest markers still open, so the calls must follow the
        // numbering: surface and line are %1 and %2, the radius 12 is %3, and so on up to faint as
        // %12. Inserting a value in the middle means renumbering all markers after it.
        return QStringLiteral(
            "QWidget#aiLiveView { background:transparent; }"
            "QFrame#aiLiveHeader, QFrame#aiLiveSteps, QFrame#aiLiveControl { background:%1; border:1px solid %2; "
            "border-radius:%3px; }"
            "QLabel { background:transparent; color:%4; font-size:%5px; }"
            "QLabel#aiLiveSource, QLabel#aiLiveStyle, QLabel#aiLiveStepsSummary, QLabel#aiLiveNowSub { color:%6; "
            "font-size:%7px; }"
            "QLabel#aiLiveTitle { font-size:%8px; font-weight:700; }"
            "QLabel#aiLiveStepsTitle, QLabel#aiLiveNow { font-weight:700; }"
            "QLabel[phase=\"done\"] { color:%6; }"
            "QLabel[phase=\"now\"] { color:%9; font-weight:700; background:%10; border-radius:%11px; padding:2px 8px; }"
            "QLabel[phase=\"todo\"] { color:%12; }")
            .arg(p.surface, p.line)
            .arg(12)
            .arg(p.ink)
            .arg(13)
            .arg(p.muted)
            .arg(12)
            .arg(16)
            .arg(p.goldText, p.goldSoft)
            .arg(10)
            .arg(p.faint);
    });

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(16);
    main->addWidget(buildHeader(), 0);

    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    // The steps panel has a fixed width, so the right column with its stretch of 1 takes up all
    // extra width.
    row->addWidget(buildStepsPanel());
    auto* right = new QVBoxLayout;
    right->setSpacing(12);
    right->addWidget(buildStage(), 1);
    right->addWidget(buildControlBar());
    row->addLayout(right, 1);
    main->addLayout(row, 1);
}

// Lays out terminal icon, source and title, phase chips and home button from left to right. The
// equal stretches on both sides of the chips share the spare width between them.
QFrame* AiLiveView::buildHeader()
{
    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("aiLiveHeader"));
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);

    m_terminal = liveLabel("aiLiveTerminal", header);
    m_terminal->setFixedSize(36, 36);
    m_terminal->setAlignment(Qt::AlignCenter);
    UiStyle::bindStyleSheet(m_terminal, [] {
        return QStringLiteral("QLabel#aiLiveTerminal { background:%1; border-radius:%2px; }")
            .arg(UiStyle::palette().ink)
            .arg(8);
    });
    layout->addWidget(m_terminal);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    m_source = liveLabel("aiLiveSource", header, Qt::PlainText); // the client's name comes from outside
    m_style = liveLabel("aiLiveStyle", header, Qt::PlainText);
    // Hidden until there is a style to name; styleText() reports a hidden label as empty.
    m_style->hide();
    line->addWidget(m_source);
    line->addWidget(m_style);
    line->addStretch();
    column->addLayout(line);
    m_title = liveLabel("aiLiveTitle", header, Qt::PlainText);
    column->addWidget(m_title);
    layout->addLayout(column);
    layout->addStretch(1);

    const QStringList stages { tr("配音"), tr("录制"), tr("合成"), tr("你审片") };
    // Makes the chips in stage order, so the index in m_phaseChips is the stage number: index 0 is
    // named "aiLivePhase0" and reads "1 配音". A connector goes before each chip but the first,
    // which makes three for four chips.
    for (int i = 0; i < stages.size(); ++i) {
        if (i > 0) {
            auto* connector = new QFrame(header);
            connector->setFixedSize(16, 1);
            UiStyle::bindStyleSheet(connector, [] { return QStringLiteral("background:%1;").arg(UiStyle::palette().border); });
            layout->addWidget(connector, 0, Qt::AlignVCenter);
        }
        QLabel* chip = liveLabel("", header);
        chip->setObjectName(QStringLiteral("aiLivePhase%1").arg(i));
        chip->setText(QStringLiteral("%1 %2").arg(i + 1).arg(stages.at(i)));
        chip->setProperty("phase", QStringLiteral("todo"));
        m_phaseChips.append(chip);
        layout->addWidget(chip);
    }
    layout->addStretch(1);

    m_homeButton = button("aiLiveHomeButton", ButtonRole::Ghost, ButtonSize::Medium, header);
    m_homeButton->setText(tr("首页"));
    connect(m_homeButton, &QPushButton::clicked, this, &AiLiveView::homeRequested);
    layout->addWidget(m_homeButton);
    return header;
}

// Only the list scrolls; the title and summary sit outside the scroll area and stay in place.
QFrame* AiLiveView::buildStepsPanel()
{
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("aiLiveSteps"));
    panel->setFixedWidth(340);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* head = new QHBoxLayout;
    head->setContentsMargins(16, 12, 16, 12);
    QLabel* title = liveLabel("aiLiveStepsTitle", panel);
    title->setText(tr("步骤"));
    m_stepsSummary = liveLabel("aiLiveStepsSummary", panel);
    head->addWidget(title);
    head->addStretch();
    head->addWidget(m_stepsSummary);
    layout->addLayout(head);

    auto* scroll = new QScrollArea(panel);
    scroll->setObjectName(QStringLiteral("aiLiveStepsScroll"));
    // Makes the host follow the viewport's width, so the step list gets a definite width to work
    // out its height from. With the horizontal bar switched off, anything wider would be out of
    // reach.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background:transparent; border:none; }"));
    // Created without a parent because setWidget() below takes ownership of it.
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("aiLiveStepsHost"));
    host->setStyleSheet(QStringLiteral("QWidget#aiLiveStepsHost { background:transparent; }"));
    auto* hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(8, 0, 8, 8);
    hostLayout->setSpacing(0);
    m_steps = new AiLiveStepList(host);
    hostLayout->addWidget(m_steps);
    // Takes the spare height under a short list, so the rows stay at the top.
    hostLayout->addStretch();
    scroll->setWidget(host);
    layout->addWidget(scroll, 1);
    return panel;
}

// Puts preview, recording badge and mask into the same grid cell, so they overlap. Siblings
// created later are drawn on top, so the preview must be created first.
QFrame* AiLiveView::buildStage()
{
    auto* stage = new QFrame(this);
    stage->setObjectName(QStringLiteral("aiLiveStage"));
    stage->setMinimumHeight(240);
    // The stage is the dark screen of the recording in both themes.
    stage->setStyleSheet(QStringLiteral("QFrame#aiLiveStage { background:%1; border-radius:%2px; }")
                             .arg(QStringLiteral("#1D2026"))
                             .arg(12));
    auto* grid = new QGridLayout(stage);
    grid->setContentsMargins(12, 12, 12, 12);

    m_preview = liveLabel("aiLivePreview", stage);
    m_preview->setAlignment(Qt::AlignCenter);
    // Keeps the pixmap's size out of the layout. setPreview() scales to the label's size, so a
    // label that grew with its pixmap would feed back into the next scaling.
    m_preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_recBadge = liveLabel("aiLiveRecBadge", stage, Qt::PlainText);
    // The colours are fixed, as on the stage itself, so a plain style sheet is enough and nothing
    // has to follow the theme.
    m_recBadge->setStyleSheet(
        QStringLiteral("QLabel#aiLiveRecBadge { color:%1; background:rgba(0,0,0,0.55); border-radius:%2px; "
                       "padding:2px 8px; font-size:%3px; font-weight:700; }")
            .arg(QStringLiteral("#ECEEF1"))
            .arg(10)
            .arg(12));
    m_mask = liveLabel("aiLiveMask", stage, Qt::PlainText);
    m_mask->setAlignment(Qt::AlignCenter);
    m_mask->setStyleSheet(
        QStringLiteral("QLabel#aiLiveMask { color:%1; background:rgba(0,0,0,0.62); border-radius:%2px; "
                       "padding:8px 16px; font-size:%3px; font-weight:700; }")
            .arg(QStringLiteral("#ECEEF1"))
            .arg(8)
            .arg(14));
    grid->addWidget(m_preview, 0, 0);
    grid->addWidget(m_recBadge, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(m_mask, 0, 0, Qt::AlignCenter);
    return stage;
}

// The texts get the stretch, which pushes the three buttons to the right edge. Only the stop
// button has a fixed caption; the other two get none here, as theirs depend on the state of the
// run.
QFrame* AiLiveView::buildControlBar()
{
    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("aiLiveControl"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);

    m_bot = liveLabel("aiLiveBot", bar);
    m_bot->setFixedSize(36, 36);
    m_bot->setAlignment(Qt::AlignCenter);
    UiStyle::bindStyleSheet(m_bot, [] {
        return QStringLiteral("QLabel#aiLiveBot { background:%1; border-radius:%2px; }")
            .arg(UiStyle::palette().aiSoft)
            .arg(8);
    });
    layout->addWidget(m_bot);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_now = liveLabel("aiLiveNow", bar, Qt::PlainText); // carries the step's title
    m_nowSub = liveLabel("aiLiveNowSub", bar, Qt::PlainText);
    texts->addWidget(m_now);
    texts->addWidget(m_nowSub);
    layout->addLayout(texts, 1);

    m_takeoverButton = button("aiLiveTakeoverButton", ButtonRole::Primary, ButtonSize::Large, bar);
    connect(m_takeoverButton, &QPushButton::clicked, this, &AiLiveView::takeoverRequested);
    m_pauseButton = button("aiLivePauseButton", ButtonRole::Secondary, ButtonSize::Large, bar);
    // One button serves two requests, and its "resumesEmergency" property decides at the moment of
    // the click which signal goes out. An unset property reads as false and means an ordinary
    // pause or resume, so whoever changes the caption must keep the property in step with it.
    connect(m_pauseButton, &QPushButton::clicked, this, [this] {
        if (m_pauseButton->property("resumesEmergency").toBool())
            emit resumeEmergencyRequested();
        else
            emit pauseResumeRequested();
    });
    m_stopButton = button("aiLiveStopButton", ButtonRole::Danger, ButtonSize::Large, bar);
    m_stopButton->setText(tr("停止"));
    connect(m_stopButton, &QPushButton::clicked, this, &AiLiveView::stopRequested);
    layout->addWidget(m_takeoverButton);
    layout->addWidget(m_pauseButton);
    layout->addWidget(m_stopButton);
    return bar;
}

// Icons drawn in the theme's colours: at build and on every theme change. The pause button's
// icon follows its text and is set by the render.
void AiLiveView::paintIcons()
{
    // Each icon takes the colour that fits its background: the terminal icon uses the surface
    // colour because its tile is filled with ink, and the hand uses onGold.
    const Palette& p = UiStyle::palette();
    m_terminal->setPixmap(iconPixmap(IconFactory::Kind::Terminal, p.surface, 16));
    m_bot->setPixmap(iconPixmap(IconFactory::Kind::Bot, p.ai, 16));
    m_homeButton->setIcon(IconFactory::make(IconFactory::Kind::House, UiStyle::color(p.muted), 14));
    m_homeButton->setIconSize(QSize(14, 14));
    m_takeoverButton->setIcon(IconFactory::make(IconFactory::Kind::Hand, UiStyle::color(p.onGold), 16));
    m_takeoverButton->setIconSize(QSize(16, 16));
    m_stopButton->setIcon(IconFactory::make(IconFactory::Kind::Stop, UiStyle::color(p.danger), 14));
    m_stopButton->setIconSize(QSize(14, 14));
    m_pauseButton->setIconSize(QSize(14, 14));
    m_pauseButton->setProperty("iconKind", QVariant()); // the render paints it anew
}

// Accepts null, which detaches the view and leaves it without a model. The view neither deletes
// the model nor becomes its parent.
void AiLiveView::setModel(AiLiveModel* model)
{
    // Setting the same model again would otherwise redo the connections and the refresh for
    // nothing.
    if (model == m_model)
        return;
    // Without this the old model would go on triggering refreshes of a view that now shows another
    // one.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &AiLiveModel::changed, this, &AiLiveView::refresh);
        // A model that goes away leaves the idle texts, not its last picture.
        connect(m_model, &QObject::destroyed, this, &AiLiveView::refresh);
    }
    // Runs for null as well, so the old model's contents don't stay on screen.
    refresh();
}

AiLiveModel* AiLiveView::model() const
{
    return m_model;
}

// Fits the image into the preview label without distortion and replaces the previous picture. Only
// the scaled pixmap is stored, not the image, so a later change of size can't be served from the
// full picture here.
void AiLiveView::setPreview(const QImage& image)
{
    // A null image leaves the last picture standing. A label of 7 pixels or less in either
    // direction, as before the first layout, gives no useful size to scale to.
    if (image.isNull() || m_preview->width() <= 7 || m_preview->height() <= 7)
        return;
    const qreal ratio = devicePixelRatioF();
    // Scales in device pixels to stay sharp on high-density screens. A 640x360 label at ratio 1.5
    // gives a target of 960x540; a 1920x1200 image becomes 864x540 and, once the ratio is set on
    // the pixmap, is drawn at 576x360.
    const QSize target(qRound(m_preview->width() * ratio), qRound(m_preview->height() * ratio));
    QPixmap pixmap = QPixmap::fromImage(image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    m_preview->setPixmap(pixmap);
}

QString AiLiveView::nowText() const
{
    return m_now->text();
}

QString AiLiveView::takeoverText() const
{
    return m_takeoverButton->text();
}

// isHidden() looks at the label's own state and not at its parents, so the text can be read even
// while the window isn't on screen; isVisible() would then be false. The badge and style getters
// below work the same way.
QString AiLiveView::maskText() const
{
    return m_mask->isHidden() ? QString() : m_mask->text();
}

QString AiLiveView::recBadgeText() const
{
    return m_recBadge->isHidden() ? QString() : m_recBadge->text();
}

QString AiLiveView::styleText() const
{
    return m_style->isHidden() ? QString() : m_style->text();
}

} // namespace orvanta
