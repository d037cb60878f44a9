/*
 * Draws a 32-pixel spinner of twelve bars whose leading bar advances with each timer tick; while
 * stopped, all bars are drawn equally faint.
 */
#include "activityindicator.h"

#include <QPainter>

ActivityIndicator::ActivityIndicator(QWidget* parent) : QWidget(parent) {
    setFixedSize(32, 32);
    setAttribute(Qt::WA_TranslucentBackground);
    timer_.setInterval(kInterval);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // frame_ wraps at twelve, and stopping the timer keeps it, so the animation resumes where
        // it stopped.
        frame_ = (frame_ + 1) % kFrames;
        update();
    });
}

void ActivityIndicator::setAnimate(bool on) {
    if (on && !timer_.isActive()) timer_.start();
    if (!on) timer_.stop();
    update();
}

void ActivityIndicator::setColor(const QColor& color) {
    color_ = color;
    update();
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    // Rotating sectors: the leading one opaque, the ones behind it fading out.
    for (int i = 0; i < kFrames; ++i) {
        const int age = (frame_ - i + kFrames) % kFrames;
        QColor c = color_;
        // Example: at frame 3, bar 1 is 2 steps behind and gets alpha 1 - 2/12 ≈ 0.83, while bar 4
        // is 11 behind and is clamped to 0.15.
        c.setAlphaF(animate() ? std::max(0.15, 1.0 - age / double(kFrames)) : 0.35);
        p.save();
        p.rotate(i * 360.0 / kFrames);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(-2.0, -15.0, 4.0, 8.0), 2.0, 2.0);
        p.restore();
    }
}

#include "moc_activityindicator.cpp"
