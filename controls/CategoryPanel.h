#pragma once
// A collapsible category panel and the scrolling group that stacks them, as in the
// tester's command column: a gradient header with the caption that folds the panel's
// content away when clicked.

#include <QScrollArea>
#include <QWidget>

class TCategoryPanelGroup;

class TCategoryPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(bool Collapsed READ Collapsed WRITE setCollapsed)
    Q_PROPERTY(int ExpandedHeight READ ExpandedHeight WRITE setExpandedHeight)

public:
    static constexpr int kDefaultHeaderHeight = 24;
    static constexpr int kDefaultHeight = 200;

    // The panel's content area; command controls are placed on it at fixed positions.
    explicit TCategoryPanel(const QString& caption = QString(), QWidget* parent = nullptr);

    QString Caption() const { return FCaption; }
    void setCaption(const QString& caption);
    bool Collapsed() const { return FCollapsed; }
    void setCollapsed(bool collapsed);
    // Height of the panel with its header when expanded.
    int ExpandedHeight() const { return FExpandedHeight; }
    void setExpandedHeight(int height);

    QWidget* Content() const { return FContent; }
    // The header's height is its group's, so every header of a column changes together.
    int HeaderHeight() const;
    QRect HeaderRect() const { return QRect(0, 0, width(), HeaderHeight()); }

    QSize sizeHint() const override;

signals:
    void collapsedChanged(bool collapsed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TCategoryPanelGroup;
    TCategoryPanelGroup* Group() const;
    void updateHeight();

    QString FCaption;
    bool FCollapsed = false;
    int FExpandedHeight = kDefaultHeight;
    QWidget* FContent;
};

class TCategoryPanelGroup : public QScrollArea {
    Q_OBJECT
    Q_PROPERTY(QColor GradientBaseColor READ GradientBaseColor WRITE setGradientBaseColor)
    Q_PROPERTY(QColor GradientColor READ GradientColor WRITE setGradientColor)
    Q_PROPERTY(QFont HeaderFont READ HeaderFont WRITE setHeaderFont)
    Q_PROPERTY(int HeaderHeight READ HeaderHeight WRITE setHeaderHeight)

public:
    explicit TCategoryPanelGroup(QWidget* parent = nullptr);

    // Appends a panel at the bottom of the stack; the group owns it.
    TCategoryPanel* AddPanel(const QString& caption, int expandedHeight = TCategoryPanel::kDefaultHeight);
    QList<TCategoryPanel*> Panels() const { return FPanels; }

    QColor GradientBaseColor() const { return FBase; }
    void setGradientBaseColor(const QColor& c);
    QColor GradientColor() const { return FGradient; }
    void setGradientColor(const QColor& c);
    QFont HeaderFont() const { return FHeaderFont; }
    void setHeaderFont(const QFont& f);
    // Height of every panel's header; a panel's expanded height includes it.
    int HeaderHeight() const { return FHeaderHeight; }
    void setHeaderHeight(int height);

    void ExpandAll();
    void CollapseAll();

private:
    QWidget* FStack;
    QList<TCategoryPanel*> FPanels;
    QColor FBase;
    QColor FGradient;
    QFont FHeaderFont;
    int FHeaderHeight = TCategoryPanel::kDefaultHeaderHeight;
};
