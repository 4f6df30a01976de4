// Drawing with juce::Graphics onto a software image; every panel shares the time axis at the bottom.
#include "RenderPlot.h"

#include "AtomicFile.h"
#include "Spectrogram.h"
#include "dsp/FeedbackState.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace feedback::render
{
namespace
{
    // Colours are written as alpha, red, green, blue; the leading ff makes them opaque.
    // pitchColour serves both the spectrogram and the pitch panel, so the detected pitch looks
    // alike in both.
    const juce::Colour background (0xff14161b);
    const juce::Colour panelColour (0xff1c1f26);
    const juce::Colour gridColour (0xff2c313b);
    const juce::Colour textColour (0xffd6d9e0);
    const juce::Colour dimTextColour (0xff8b919e);
    const juce::Colour inputColour (0xff5fa8e8);
    const juce::Colour outputColour (0xfff2a65a);
    const juce::Colour pitchColour (0xff7ee0c3);

    // The index is the state number stored in each BlockRecord, so this order must stay that of
    // dsp::FeedbackState, which supplies the names. A new state needs an entry here and a wider
    // limit in the two functions below and in the legend.
    constexpr std::array<juce::uint32, 6> stateColours{ 0xff4a4f5a,   // Idle
                                                        0xff3b82f6,   // Tracking
                                                        0xffeab308,   // Armed
                                                        0xfff97316,   // Rising
                                                        0xffef4444,   // Sustain
                                                        0xffa855f7 }; // Decay

    // The clamp keeps an unexpected number inside the table: 7 is drawn as state 5.
    juce::Colour colourOfState (int state)
    {
        return juce::Colour (stateColours[static_cast<size_t> (std::clamp (state, 0, 5))]);
    }

    // Clamps just as colourOfState does, so a name and its colour agree even for an out-of-range
    // number.
    juce::String nameOfState (int state)
    {
        return dsp::feedbackStateName (static_cast<dsp::FeedbackState> (std::clamp (state, 0, 5)));
    }

    juce::Font font (float height, bool bold = false)
    {
        return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
    }

    // A "nice" step (1, 2 or 5 times a power of ten) giving about `count` divisions of `range`.
    double niceStep (double range, double count)
    {
        // The range must be above zero for the logarithm. For 30 s and 12 divisions, raw is 2.5
        // and power is 1; 1 and 2 are too small, so the step is 5 s and gives 6 divisions.
        const double raw = range / std::max (count, 1.0);
        const double power = std::pow (10.0, std::floor (std::log10 (raw)));
        for (const double multiple : { 1.0, 2.0, 5.0, 10.0 })
            if (raw <= multiple * power)
                return multiple * power;
        // Reached only if rounding in the logarithm leaves raw just above ten times power.
        return 10.0 * power;
    }

    juce::String formatSeconds (double seconds, double step)
    {
        // Shows as many decimals as the step needs: none for 5, one for 0.5, two for 0.05. The
        // small subtraction keeps a rounding error at a step such as 0.1 from adding a digit.
        const int decimals = std::max (0, static_cast<int> (std::ceil (-std::log10 (step) - 1.0e-9)));
        return juce::String (seconds, decimals) + " s";
    }

    juce::String formatHz (double hz)
    {
        // 440 stays "440" and 1500 becomes "1.5k"; from 10000 up the decimal is dropped.
        return hz >= 1000.0 ? juce::String (hz / 1000.0, hz >= 10000.0 ? 0 : 1) + "k"
                            : juce::String (juce::roundToInt (hz));
    }

    // Magma-like: black through purple and orange to pale yellow.
    juce::Colour heatColour (float level)
    {
        // Built on the first call and then kept, because this function runs once for each
        // spectrogram pixel.
        static const juce::ColourGradient gradient = []
        {
            juce::ColourGradient g (juce::Colour (0xff000004), 0.0f, 0.0f, juce::Colour (0xfffcfdbf), 1.0f, 0.0f,
                                    false);
            g.addColour (0.25, juce::Colour (0xff3b0f70));
            g.addColour (0.5, juce::Colour (0xff8c2981));
            g.addColour (0.7, juce::Colour (0xffde4968));
            g.addColour (0.87, juce::Colour (0xfffe9f6d));
            return g;
        }();
        // Levels outside 0..1 take the end colours, so anything below the shown range is black.
        return gradient.getColourAtPosition (std::clamp (static_cast<double> (level), 0.0, 1.0));
    }

    // Paints one plot through paint(). Panels share the horizontal scale of xOf, which is what
    // lines up a moment in the waveforms with the same moment in the spectrogram, states, level
    // and pitch. It keeps only references, so the graphics context and the content must outlive
    // it.
    class PlotPainter
    {
    public:
        // The 1 ms minimum keeps xOf from dividing by zero, and niceStep from a zero range, when
        // the input is empty.
        PlotPainter (juce::Graphics& graphics, const PlotContent& plotContent) :
            g (graphics), content (plotContent), durationSeconds (std::max (plotContent.input.seconds(), 1.0e-3))
        {
        }

        // Later drawing covers earlier drawing, so the background comes first, and the marks
        // follow the panels they cross.
        void paint()
        {
            g.fillAll (background);
            paintTitle();

            // The left margin holds the axis labels and the rotated titles. The right one holds
            // the state legend, which reaches 14 + 20 + 110 = 144 pixels past the panels.
            const int left = 96, right = plotWidth - 150;
            int y = 78;
            // Each call takes the next strip and moves y on by its height plus a 14 pixel gap, so
            // the order of the calls below is the order on the page. The panels start at 78, 232,
            // 386, 730, 778 and 892.
            const auto nextPanel = [&] (int height)
            {
                const juce::Rectangle<int> panel (left, y, right - left, height);
                y += height + 14;
                return panel;
            };

            const auto inputPanel = nextPanel (140);
            const auto outputPanel = nextPanel (140);
            const auto spectrumPanel = nextPanel (330);
            const auto statePanel = nextPanel (34);
            const auto levelPanel = nextPanel (100);
            const auto pitchPanel = nextPanel (210);
            // Spans the panels from the first to the last, for mark lines that cross them all.
            const juce::Rectangle<int> everything (left, inputPanel.getY(), right - left,
                                                   pitchPanel.getBottom() - inputPanel.getY());

            // Both waveforms use one scale, so their heights can be compared directly.
            const float amplitude = sharedAmplitudeScale();
            paintWaveform (inputPanel, content.input.samples, inputColour, amplitude, "Input (DI)");
            paintWaveform (outputPanel, content.rendering.output.samples, outputColour, amplitude, "Output");
            paintSpectrogram (spectrumPanel);
            paintStateBand (statePanel);
            paintLevel (levelPanel);
            paintPitch (pitchPanel);
            paintMarks (everything);
            paintTimeAxis (pitchPanel);
            // Starts slightly above the state band, because the six rows are much taller than the
            // band itself.
            paintStateLegend (statePanel.getRight() + 14, statePanel.getY() - 20);
        }

    private:
        juce::Graphics& g;
        const PlotContent& content;
        double durationSeconds;

        // Linear in time: 0 falls on the panel's left edge, half the duration in its middle and
        // the full duration on its right edge.
        float xOf (const juce::Rectangle<int>& panel, double seconds) const
        {
            return static_cast<float> (panel.getX() + seconds / durationSeconds * panel.getWidth());
        }

        void paintTitle()
        {
            g.setColour (textColour);
            g.setFont (font (22.0f, true));
            g.drawText (content.title, 24, 14, plotWidth - 48, 28, juce::Justification::centredLeft);
            g.setColour (dimTextColour);
            g.setFont (font (14.0f));
            g.drawText (content.subtitle, 24, 42, plotWidth - 48, 20, juce::Justification::centredLeft);
        }

        // Draws only what lies beneath the data. Panels that pass an empty label call
        // paintPanelLabel themselves at the end, so that their curves do not cover the text.
        void paintPanelFrame (const juce::Rectangle<int>& panel, const juce::String& label)
        {
            g.setColour (panelColour);
            g.fillRect (panel);
            g.setColour (gridColour);
            // The same step as in paintTimeAxis, so the grid lines meet the ticks. The loop starts
            // one step in, leaving the panel's left edge without a line.
            const double step = niceStep (durationSeconds, 12.0);
            for (double t = step; t < durationSeconds; t += step)
                g.drawVerticalLine (juce::roundToInt (xOf (panel, t)), static_cast<float> (panel.getY()),
                                    static_cast<float> (panel.getBottom()));
            paintPanelLabel (panel, label);
        }

        void paintPanelLabel (const juce::Rectangle<int>& panel, const juce::String& label)
        {
            // This lets paintPanelFrame be called without a label.
            if (label.isEmpty())
                return;
            // The font must be set before the width is measured, since the measurement uses the
            // current font. The extra 14 pixels are the box's side padding.
            g.setFont (font (14.0f, true));
            const auto width = juce::GlyphArrangement::getStringWidthInt (g.getCurrentFont(), label) + 14;
            const juce::Rectangle<int> box (panel.getX() + 6, panel.getY() + 6, width, 20);
            // The box is partly see-through, so data under the label still shows faintly.
            g.setColour (background.withAlpha (0.75f));
            g.fillRoundedRectangle (box.toFloat(), 4.0f);
            g.setColour (textColour);
            g.drawText (label, box, juce::Justification::centred);
        }

        void paintAxisLabel (const juce::Rectangle<int>& panel, float y, const juce::String& text)
        {
            g.setColour (dimTextColour);
            g.setFont (font (12.0f));
            // The text box ends 6 pixels left of the panel and is centred on y, level with the
            // line drawn next. That line crosses the panel, so callers draw axis labels before
            // their data.
            g.drawText (text, panel.getX() - 62, juce::roundToInt (y) - 8, 56, 16, juce::Justification::centredRight);
            g.setColour (gridColour);
            g.drawHorizontalLine (juce::roundToInt (y), static_cast<float> (panel.getX()),
                                  static_cast<float> (panel.getRight()));
        }

        void paintVerticalTitle (const juce::Rectangle<int>& panel, const juce::String& text)
        {
            // The saved state confines the rotation to this text; without the restore, everything
            // drawn later would be turned as well.
            g.saveState();
            g.setColour (dimTextColour);
            g.setFont (font (13.0f));
            const float cx = static_cast<float> (panel.getX() - 82);
            const float cy = static_cast<float> (panel.getCentreY());
            // Turns the text a quarter turn anticlockwise about its own centre, so it reads
            // upwards and stays centred on the panel's height.
            g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, cx, cy));
            g.drawText (text, juce::roundToInt (cx) - 100, juce::roundToInt (cy) - 8, 200, 16,
                        juce::Justification::centred);
            g.restoreState();
        }

        float sharedAmplitudeScale() const
        {
            float peak = 0.0f;
            for (const float s : content.input.samples)
                peak = std::max (peak, std::abs (s));
            for (const float s : content.rendering.output.samples)
                peak = std::max (peak, std::abs (s));
            // Silent or empty signals get a scale of 1, because paintWaveform divides by this
            // value. Otherwise a peak of 0.43 gives 0.5, and one of exactly 0.4 also gives 0.5,
            // since the small addition leaves headroom above it.
            if (!(peak > 0.0f))
                return 1.0f;
            // Round up to one decimal, so the axis reads in tidy numbers.
            return std::ceil (peak * 10.0f + 0.01f) / 10.0f;
        }

        // The amplitude must be above zero, as sharedAmplitudeScale ensures. An empty signal still
        // gets its frame, axis and label.
        void paintWaveform (const juce::Rectangle<int>& panel, const std::vector<float>& samples, juce::Colour colour,
                            float amplitude, const juce::String& label)
        {
            paintPanelFrame (panel, {});
            const float centre = static_cast<float> (panel.getCentreY());
            // Leaves 4 pixels free above and below a full-scale peak.
            const float halfHeight = panel.getHeight() * 0.5f - 4.0f;
            // Screen y grows downwards, so positive samples are subtracted from the centre.
            const auto yOf = [&] (float value) { return centre - value / amplitude * halfHeight; };

            paintAxisLabel (panel, yOf (amplitude), juce::String (amplitude, 1));
            paintAxisLabel (panel, centre, "0");
            paintAxisLabel (panel, yOf (-amplitude), juce::String (-amplitude, 1));
            paintVerticalTitle (panel, "amplitude");

            // Each pixel column shows the range of its samples; the RMS band inside is drawn brighter.
            const auto count = samples.size();
            for (int x = 0; x < panel.getWidth() && count > 0; ++x)
            {
                // Splits the samples evenly over the columns: 48000 samples on 1000 columns give
                // 48 each. With fewer samples than columns, last is still at least first + 1, so
                // neighbouring columns repeat a sample and leave no gaps.
                const auto first = static_cast<size_t> (static_cast<double> (x) / panel.getWidth() * count);
                const auto last =
                    std::max (first + 1, static_cast<size_t> (static_cast<double> (x + 1) / panel.getWidth() * count));
                // Starting both at zero makes each column touch the centre line, even where all
                // its samples have the same sign.
                float low = 0.0f, high = 0.0f;
                double energy = 0.0;
                for (size_t i = first; i < std::min (last, count); ++i)
                {
                    low = std::min (low, samples[i]);
                    high = std::max (high, samples[i]);
                    energy += static_cast<double> (samples[i]) * samples[i];
                }
                const auto rms = static_cast<float> (std::sqrt (energy / static_cast<double> (last - first)));
                const float px = static_cast<float> (panel.getX() + x);
                g.setColour (colour.withAlpha (0.55f));
                // The extra pixel keeps a silent column visible as a thin line where high and low
                // coincide.
                g.drawLine (px + 0.5f, yOf (high), px + 0.5f, yOf (low) + 1.0f, 1.0f);
                g.setColour (colour.brighter (0.3f));
                g.drawLine (px + 0.5f, yOf (rms), px + 0.5f, yOf (-rms) + 1.0f, 1.0f);
            }
            // Drawn last so the waveform stays behind it.
            paintPanelLabel (panel, label);
        }

        static constexpr double lowestHz = 50.0;
        static constexpr double highestHz = 6000.0;

        // Equal ratios take equal heights: between 50 and 5000 Hz, 500 Hz lies halfway up. The
        // frequencies must be above zero, and high must differ from low.
        float yOfFrequency (const juce::Rectangle<int>& panel, double hz, double low, double high) const
        {
            const double p = std::log (hz / low) / std::log (high / low);
            return static_cast<float> (panel.getBottom() - p * panel.getHeight());
        }

        void paintSpectrogram (const juce::Rectangle<int>& panel)
        {
            // Nothing exists above half the sample rate, so at 8000 Hz the axis ends at 4000
            // instead of 6000.
            const double top = std::min (highestHz, content.rendering.output.sampleRate * 0.5);
            // Asks for one column per pixel of panel width, so a column index is also an x
            // position in the image.
            const auto spectrogram = computeSpectrogram (content.rendering.output, panel.getWidth(), top);
            constexpr float rangeDb = 80.0f;
            // Silence stays black instead of being scaled up to the top of the colour map.
            const float topDb = std::max (spectrogram.peakDb, -100.0f);

            juce::Image image (juce::Image::RGB, panel.getWidth(), panel.getHeight(), false);
            juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            for (int row = 0; row < panel.getHeight(); ++row)
            {
                // Pixel row to a frequency band on the log axis; below one bin per row, interpolate between bins.
                const auto hzAt = [&] (double r)
                { return lowestHz * std::pow (top / lowestHz, 1.0 - r / panel.getHeight()); };
                // Row 0 is the top of the axis, so a row's lower edge is at row + 1 and its upper
                // edge at row. Both are expressed in bins and may be fractional.
                const double lowBin = hzAt (row + 1.0) / spectrogram.binHz;
                const double highBin = hzAt (static_cast<double> (row)) / spectrogram.binHz;
                // These are the whole bins inside the row's band. If there are none, lastBin is
                // below firstBin: with 10 Hz bins, a row from 52 to 53 Hz gives 6 and 5.
                const int firstBin = static_cast<int> (std::ceil (lowBin));
                const int lastBin = std::min (static_cast<int> (std::floor (highBin)), spectrogram.bins - 1);
                // Limited to the last bin so that the look-ups in the interpolation stay within
                // the spectrum.
                const double middleBin = std::min (0.5 * (lowBin + highBin), spectrogram.bins - 1.0);

                for (int column = 0; column < spectrogram.columns; ++column)
                {
                    float db;
                    if (lastBin >= firstBin)
                    {
                        // Starts below the shown range and takes the loudest bin, so a narrow
                        // partial stays visible where a row covers many bins; an average would dim
                        // it.
                        db = -200.0f;
                        for (int bin = firstBin; bin <= lastBin; ++bin)
                            db = std::max (db, spectrogram.at (column, bin));
                    }
                    else
                    {
                        // In the 52 to 53 Hz example the middle is bin 5.25, so the row takes 75 %
                        // of bin 5 and 25 % of bin 6, which gives a smooth picture at low
                        // frequencies.
                        const int below = static_cast<int> (middleBin);
                        const int above = std::min (below + 1, spectrogram.bins - 1);
                        const auto fraction = static_cast<float> (middleBin - below);
                        db = spectrogram.at (column, below) * (1.0f - fraction)
                             + spectrogram.at (column, above) * fraction;
                    }
                    // Maps the shown range to 0..1: with topDb at -20, -20 dB gives 1, -60 dB
                    // gives 0.5 and -100 dB gives 0.
                    const float level = (db - (topDb - rangeDb)) / rangeDb;
                    pixels.setPixelColour (column, row, heatColour (level));
                }
            }

            g.drawImageAt (image, panel.getX(), panel.getY());

            // The lines come after the image, which would otherwise cover them. They are faint
            // white instead of the usual grid colour, and frequencies above the axis are skipped.
            for (const double hz : { 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0 })
                if (hz <= top)
                {
                    const float y = yOfFrequency (panel, hz, lowestHz, top);
                    g.setColour (dimTextColour);
                    g.setFont (font (12.0f));
                    g.drawText (formatHz (hz), panel.getX() - 62, juce::roundToInt (y) - 8, 56, 16,
                                juce::Justification::centredRight);
                    g.setColour (juce::Colours::white.withAlpha (0.12f));
                    g.drawHorizontalLine (juce::roundToInt (y), static_cast<float> (panel.getX()),
                                          static_cast<float> (panel.getRight()));
                }
            paintVerticalTitle (panel, "frequency (Hz)");

            // The detected pitch over the spectrum, dotted so the partials underneath stay visible.
            g.setColour (pitchColour.withAlpha (0.85f));
            // Starts at a point outside the panel, so the first dot differs from it. Later blocks
            // that fall on the same pixel are skipped, which also keeps overlapping see-through
            // dots from building up.
            juce::Point<int> lastDot{ -1, -1 };
            // Blocks whose pitch is off the axis are left out instead of being pinned to its edge;
            // this includes a pitch of 0.
            for (const auto& block : content.rendering.blocks)
                if (block.pitchHz >= lowestHz && block.pitchHz <= top)
                {
                    const juce::Point<int> dot (juce::roundToInt (xOf (panel, block.startSeconds)),
                                                juce::roundToInt (yOfFrequency (panel, block.pitchHz, lowestHz, top)));
                    if (dot == lastDot)
                        continue;
                    lastDot = dot;
                    g.fillEllipse (static_cast<float> (dot.x) - 1.2f, static_cast<float> (dot.y) - 1.2f, 2.4f, 2.4f);
                }

            paintPanelLabel (panel, "Output spectrogram (80 dB range), detected pitch dotted");
        }

        // Runs of equal state as rectangles from one block's start to the next change.
        template <typename Paint>
        void forEachStateRun (Paint&& paintRun) const
        {
            const auto& blocks = content.rendering.blocks;
            size_t runStart = 0;
            // Runs one step past the last block to close the final run, and the size test comes
            // first so that step does not read beyond the end. States 0, 0, 1 give two calls:
            // state 0 until the third block starts, then state 1 until the end of the input. No
            // blocks give no calls.
            for (size_t i = 1; i <= blocks.size(); ++i)
                if (i == blocks.size() || blocks[i].state != blocks[runStart].state)
                {
                    const double end = i == blocks.size() ? durationSeconds : blocks[i].startSeconds;
                    paintRun (blocks[runStart].state, blocks[runStart].startSeconds, end);
                    runStart = i;
                }
        }

        // Runs share their edges, so together they fill the band without gaps; the panel colour
        // shows where there are no blocks.
        void paintStateBand (const juce::Rectangle<int>& panel)
        {
            g.setColour (panelColour);
            g.fillRect (panel);
            g.setFont (font (12.0f, true));
            forEachStateRun (
                [&] (int state, double start, double end)
                {
                    const float x0 = xOf (panel, start), x1 = xOf (panel, end);
                    g.setColour (colourOfState (state));
                    g.fillRect (juce::Rectangle<float> (x0, static_cast<float> (panel.getY()), x1 - x0,
                                                        static_cast<float> (panel.getHeight())));
                    const auto name = nameOfState (state);
                    // A name is drawn only if it fits with 8 pixels to spare. Shorter runs can be
                    // read from the colours in the legend. The measurement relies on the font set
                    // before the loop.
                    if (x1 - x0 > juce::GlyphArrangement::getStringWidth (g.getCurrentFont(), name) + 8.0f)
                    {
                        g.setColour (juce::Colours::black.withAlpha (0.8f));
                        g.drawText (name,
                                    juce::Rectangle<float> (x0, static_cast<float> (panel.getY()), x1 - x0,
                                                            static_cast<float> (panel.getHeight())),
                                    juce::Justification::centred);
                    }
                });
            g.setColour (dimTextColour);
            g.setFont (font (13.0f));
            g.drawText ("state", panel.getX() - 90, panel.getY(), 84, panel.getHeight(),
                        juce::Justification::centredRight);
        }

        void paintLevel (const juce::Rectangle<int>& panel)
        {
            paintPanelFrame (panel, {});
            float top = 0.0f;
            for (const auto& block : content.rendering.blocks)
                top = std::max (top, block.level);
            // Rounded up as in the waveforms, so a highest level of 0.62 gives an axis to 0.7. If
            // no level is above zero the axis ends at 1, which avoids a division by zero.
            top = top > 0.0f ? std::ceil (top * 10.0f + 0.01f) / 10.0f : 1.0f;
            // Zero lies 3 pixels above the panel's bottom and the top value 5 pixels below its
            // upper edge, so a thick line at either limit stays inside.
            const auto yOf = [&] (float level)
            { return static_cast<float> (panel.getBottom() - 3) - level / top * (panel.getHeight() - 8.0f); };
            paintAxisLabel (panel, yOf (top), juce::String (top, 1));
            paintAxisLabel (panel, yOf (0.0f), "0");
            paintVerticalTitle (panel, "feedback level");

            juce::Path area;
            // The outline begins and ends on the zero line, so closing it encloses just the area
            // under the curve.
            area.startNewSubPath (xOf (panel, 0.0), yOf (0.0f));
            for (const auto& block : content.rendering.blocks)
                area.lineTo (xOf (panel, block.startSeconds), yOf (block.level));
            area.lineTo (xOf (panel, durationSeconds), yOf (0.0f));
            area.closeSubPath();
            // The fill uses the Sustain colour throughout; only the line above it changes with the
            // state.
            g.setColour (juce::Colour (stateColours[4]).withAlpha (0.3f));
            g.fillPath (area);

            // The outline takes the colour of the state that produced it; one segment per pixel is enough.
            const auto& blocks = content.rendering.blocks;
            // The end of the last segment drawn. Skipped blocks leave it in place, so the next
            // segment spans them and the line stays unbroken.
            size_t from = 0;
            for (size_t i = 1; i < blocks.size(); ++i)
            {
                // The last block of a run is drawn even within the same pixel. Otherwise a short
                // state could vanish, or its stretch could take the next state's colour.
                const bool lastOfRun = i + 1 == blocks.size() || blocks[i + 1].state != blocks[i].state;
                if (xOf (panel, blocks[i].startSeconds) - xOf (panel, blocks[from].startSeconds) < 1.0f && !lastOfRun)
                    continue;
                g.setColour (colourOfState (blocks[i].state).brighter (0.2f));
                g.drawLine (xOf (panel, blocks[from].startSeconds), yOf (blocks[from].level),
                            xOf (panel, blocks[i].startSeconds), yOf (blocks[i].level), 2.0f);
                from = i;
            }
            paintPanelLabel (panel, "Feedback level");
        }

        void paintPitch (const juce::Rectangle<int>& panel)
        {
            paintPanelFrame (panel, {});
            // Blocks without a detected pitch are left out, as their 0 would drag the axis down.
            // The start values make the first real pitch replace both limits. A single steady 220
            // Hz then gives an axis from about 156 to 624 Hz.
            float lowest = 1.0e9f, highest = 0.0f;
            for (const auto& block : content.rendering.blocks)
                if (block.pitchHz > 0.0f)
                {
                    lowest = std::min (lowest, block.pitchHz);
                    highest = std::max (highest, block.pitchHz);
                }
            // With no pitch in the whole rendering, a fixed range keeps the axis and the logarithm
            // valid.
            if (highest <= 0.0f)
            {
                lowest = 80.0f;
                highest = 800.0f;
            }
            // At least two octaves, with half an octave of room either side.
            double low = std::max (20.0, lowest / 1.41), high = std::max (highest * 1.41, low * 4.0);
            // Keeps 4 pixels free at the top and bottom so that dots and the band are not cut at
            // the panel's edges.
            const auto yOf = [&] (double hz) { return yOfFrequency (panel.reduced (0, 4), hz, low, high); };

            // Labels the octaves of A that lie on the axis: between 156 and 624 Hz these are 220
            // and 440.
            for (double a = 27.5; a < high; a *= 2.0)
                if (a >= low)
                    paintAxisLabel (panel, yOf (a), formatHz (a) + " (A)");
            paintVerticalTitle (panel, "pitch (Hz)");

            // The locked pitch as a band in the state's colour under the detected pitch, one path per run.
            const auto& blocks = content.rendering.blocks;
            // Collects the points of one stretch of equal state and unbroken lock, and is stroked
            // and emptied when that stretch ends.
            juce::Path band;
            bool bandStarted = false;
            for (size_t k = 0; k < blocks.size(); ++k)
            {
                const auto& block = blocks[k];
                if (block.lockedHz > 0.0f)
                {
                    const juce::Point<float> point (xOf (panel, block.startSeconds), yOf (block.lockedHz));
                    if (bandStarted)
                        band.lineTo (point);
                    else
                        band.startNewSubPath (point);
                    bandStarted = true;
                }
                // A stretch ends at the last block, at a change of state or when the lock is lost.
                // The size test has to come first, because the others read the next block.
                const bool runEnds =
                    k + 1 == blocks.size() || blocks[k + 1].state != block.state || !(blocks[k + 1].lockedHz > 0.0f);
                if (runEnds && bandStarted)
                {
                    // If the lock continues into another state, the band is carried to that
                    // block's point so the two colours meet without a gap.
                    if (k + 1 < blocks.size() && blocks[k + 1].lockedHz > 0.0f)
                        band.lineTo (xOf (panel, blocks[k + 1].startSeconds), yOf (blocks[k + 1].lockedHz));
                    g.setColour (colourOfState (block.state).withAlpha (0.55f));
                    g.strokePath (
                        band, juce::PathStrokeType (8.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
                    // Without clearing, the next stretch would draw this one again in its own
                    // colour.
                    band.clear();
                    bandStarted = false;
                }
            }
            // The dots come after the band so they stay visible on top of it.
            juce::Point<int> lastDot{ -1, -1 };
            for (const auto& block : content.rendering.blocks)
                if (block.pitchHz > 0.0f)
                {
                    // Long inputs have many blocks per pixel: one dot per pixel keeps the drawing quick.
                    const juce::Point<int> dot (juce::roundToInt (xOf (panel, block.startSeconds)),
                                                juce::roundToInt (yOf (block.pitchHz)));
                    if (dot == lastDot)
                        continue;
                    lastDot = dot;
                    // Even a confidence of 0 keeps 30 % opacity, so each detection can be seen;
                    // 0.5 gives 65 % and 1 gives full colour.
                    g.setColour (pitchColour.withAlpha (0.3f + 0.7f * std::clamp (block.confidence, 0.0f, 1.0f)));
                    g.fillEllipse (static_cast<float> (dot.x) - 1.5f, static_cast<float> (dot.y) - 1.5f, 3.0f, 3.0f);
                }
            paintPanelLabel (panel, "Pitch: detected (dots, brighter = more confident), locked (band)");
        }

        // Draws a dashed line through the panels for each mark, with its text in the strip above
        // the first panel. A recording has no marks, so nothing is drawn for it.
        void paintMarks (const juce::Rectangle<int>& area)
        {
            g.setFont (font (12.0f, true));
            for (const auto& mark : content.marks)
            {
                const float x = xOf (area, mark.seconds);
                g.setColour (juce::Colours::white.withAlpha (0.35f));
                // Four pixels drawn, four left out; the 2 passed below is the length of this
                // array.
                const float dashes[] = { 4.0f, 4.0f };
                g.drawDashedLine (
                    juce::Line<float> (x, static_cast<float> (area.getY()), x, static_cast<float> (area.getBottom())),
                    dashes, 2, 1.0f);
                g.setColour (textColour);
                g.drawText (mark.text, juce::roundToInt (x) + 3, area.getY() - 18, 140, 16,
                            juce::Justification::centredLeft);
            }
        }

        void paintTimeAxis (const juce::Rectangle<int>& lastPanel)
        {
            const double step = niceStep (durationSeconds, 12.0);
            g.setFont (font (12.0f));
            // The small allowance keeps the tick at the very end when adding up the steps lands
            // just past the duration.
            for (double t = 0.0; t <= durationSeconds + 1.0e-9; t += step)
            {
                const float x = xOf (lastPanel, t);
                g.setColour (dimTextColour);
                g.drawVerticalLine (juce::roundToInt (x), static_cast<float> (lastPanel.getBottom()),
                                    static_cast<float> (lastPanel.getBottom() + 5));
                // The text box is 80 pixels wide and starts 40 to the left, which centres the
                // label under its tick.
                g.drawText (formatSeconds (t, step), juce::roundToInt (x) - 40, lastPanel.getBottom() + 7, 80, 16,
                            juce::Justification::centred);
            }
            g.setColour (textColour);
            g.setFont (font (13.0f));
            g.drawText ("time", lastPanel.getX(), lastPanel.getBottom() + 24, lastPanel.getWidth(), 16,
                        juce::Justification::centred);
        }

        void paintStateLegend (int x, int y)
        {
            g.setFont (font (13.0f));
            // Lists all six states, including ones that do not occur in this rendering, with the
            // number beside each name.
            for (int state = 0; state < 6; ++state)
            {
                const int row = y + state * 19;
                g.setColour (colourOfState (state));
                g.fillRoundedRectangle (static_cast<float> (x), static_cast<float> (row + 3), 14.0f, 12.0f, 2.0f);
                g.setColour (textColour);
                g.drawText (juce::String (state) + " " + nameOfState (state), x + 20, row, 110, 18,
                            juce::Justification::centredLeft);
            }
        }
    };
} // namespace

// Draws into memory only and does not touch the disk. The software image type keeps the drawing
// independent of the platform's native graphics.
juce::Image drawPlot (const PlotContent& content)
{
    juce::Image image (juce::Image::RGB, plotWidth, plotHeight, true, juce::SoftwareImageType());
    juce::Graphics graphics (image);
    PlotPainter (graphics, content).paint();
    return image;
}

// The image is finished before any file is opened, so an exception while drawing leaves an
// existing plot as it was.
void writePlot (const juce::File& file, const PlotContent& content)
{
    const auto image = drawPlot (content);
    writeFileAtomically (file, "plot",
                         [&image] (juce::FileOutputStream& stream)
                         {
                             juce::PNGImageFormat png;
                             // The result tells writeFileAtomically whether the encoder managed to
                             // write the image.
                             return png.writeImageToStream (image, stream);
                         });
}
} // namespace feedback::render
