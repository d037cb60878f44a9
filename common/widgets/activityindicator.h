#pragma once
// Busy indicator: rotating sectors (white unless told otherwise), one frame every 50 ms
// while animated.
#include <QTimer>
#include <QWidget>

class ActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ActivityIndicator(QWidget* parent = nullptr);
    void setAnimate(bool on);
    bool animate() const { return timer_.isActive(); }
    int frame() const { return frame_; }
    void setColor(const QColor& color);
    static constexpr int kFrames = 12;
    static constexpr int kInterval = 50;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer timer_;
    int frame_ = 0;
    QColor color_ = Qt::white;
};
