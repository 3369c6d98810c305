<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>FiltrationTaskEditorForm</name>
    <message numerus="yes">
        <source>%n CPU core(s)</source>
        <translation>
            <numerusform>%n CPU core</numerusform>
            <numerusform>%n CPU cores</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n GPU(s)</source>
        <translation>
            <numerusform>%n GPU</numerusform>
            <numerusform>%n GPUs</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>MainMenu</name>
    <message>
        <source>Auto Profile with Regular &amp;Image</source>
        <translation>Auto Prof&amp;ile</translation>
    </message>
    <message>
        <source>H&amp;ow to Use Pixalo</source>
        <translation>H&amp;ow to Use Lumora</translation>
    </message>
</context>
<context>
    <name>PreviewPage</name>
    <message>
        <source>Pixalo Filter Preset (*.lfp)</source>
        <translation>Lumora Filter Preset (*.lfp)</translation>
    </message>
</context>
<context>
    <name>ViewerToolbar</name>
    <message>
        <source>Additional information about image</source>
        <translation>Additional information about video clip</translation>
    </message>
    <message>
        <source>Adjust image viewer mode</source>
        <translation>Adjust viewer mode</translation>
    </message>
    <message>
        <source>Adjust zoom level of image viewer</source>
        <translation>Adjust zoom level of frame viewer</translation>
    </message>
    <message>
        <source>Image ISO rate</source>
        <translation>Sensitivity</translation>
    </message>
    <message>
        <source>Image size in pixels, bitdepth (bits per channel), channels</source>
        <translation>Frame (or field) size in pixels, bitdepth (bits per channel), channels</translation>
    </message>
    <message>
        <source>R, G, and B values of image pixel pointed by mouse pointer</source>
        <translation>R, G, and B values of pixel pointed by mouse pointer</translation>
    </message>
    <message>
        <source>Width and Height of selected image area (when selection is present)</source>
        <translation>Width and Height of selected frame area (when selection is present)</translation>
    </message>
</context>
<context>
    <name>filtrationTaskEditorForm</name>
    <message>
        <source>Apply filtration and return</source>
        <translation>Apply changed intra-frame filter settings and return</translation>
    </message>
    <message>
        <source>Do not apply any changes and return</source>
        <translation>Do not apply changes in filter settings, cancel and return</translation>
    </message>
</context>
<context>
    <name>previewPageSimpleSidePanel</name>
    <message>
        <source>Adjust amount of sharpening applied to image
- high values -&gt; more sharpening
- low values  -&gt; less sharpening</source>
        <translation>Adjust amount of sharpening applied to video data
- high values -&gt; more sharpening
- low values  -&gt; less sharpening</translation>
    </message>
    <message>
        <source>Amount of sharpening applied to image
- high values -&gt; more sharpening
- low values  -&gt; less sharpening</source>
        <translation>Amount of sharpening applied to video data
- high values -&gt; more sharpening
- low values  -&gt; less sharpening</translation>
    </message>
</context>
<context>
    <name>profilePageSimpleSidePanel</name>
    <message>
        <source>Optional device mode description
(e.g., ISO rate, compression level, sharpness adjustment, etc.)</source>
        <translation>Optional device mode description
(e.g., sensitivity, compression, adjustments, etc.)</translation>
    </message>
    <message>
        <source>Optional device name (e.g., &apos;Nikon D90&apos;)</source>
        <translation>Optional device name (e.g., &apos;Sony DCR-HC42&apos;)</translation>
    </message>
</context>
<context>
    <name>profilePageToolbar</name>
    <message>
        <source>Automatically build a device noise profile using the input image</source>
        <translation>Automatically build a device noise profile using the current video frame</translation>
    </message>
    <message>
        <source>Automatically find and load a device noise profile that matches the input image</source>
        <translation>Automatically find and load a device noise profile that matches current video clip</translation>
    </message>
    <message>
        <source>Automatically fine-tune the current noise profile using the whole input image</source>
        <translation>Automatically fine-tune the current noise profile using the whole frame</translation>
    </message>
</context>
<context>
    <name>previewPageAdvancedSidePanel</name>
    <message>
        <source>Adjust estimation of noise level in high frequency component (relative to noise profile)
- positive values  -&gt; more image elements are considered noise
- negative values -&gt; fewer image elements are considered noise</source>
        <translation>Adjust estimation of noise level in high frequency component (relative to noise profile)
- positive values  -&gt; more elements are considered noise
- negative values -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Estimation of noise level in high frequency component (relative to noise profile)
- positive values  -&gt; more image elements are considered noise
- negative values -&gt; fewer image elements are considered noise</source>
        <translation>Estimation of noise level in high frequency component (relative to noise profile)
- positive values  -&gt; more elements are considered noise
- negative values -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Adjust estimation of noise level in medium frequency component (relative to noise profile)
- positive values  -&gt; more image elements are considered noise
- negative values -&gt; fewer image elements are considered noise</source>
        <translation>Adjust estimation of noise level in medium frequency component (relative to noise profile)
- positive values  -&gt; more elements are considered noise
- negative values -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Estimation of noise level in medium frequency component (relative to noise profile)
- positive values  -&gt; more image elements are considered noise
- negative values -&gt; fewer image elements are considered noise</source>
        <translation>Estimation of noise level in medium frequency component (relative to noise profile)
- positive values  -&gt; more elements are considered noise
- negative values -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Adjust estimation of noise level in low frequency component (relative to noise profile)
- positive values  -&gt; more image elements are considered noise
- negative values -&gt; fewer image elements are considered noise</source>
        <translation>Adjust estimation of noise level in low frequency component (relative to noise profile)
- positive values  -&gt; more elements are considered noise
- negative values -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Estimation of noise level in low frequency component (relative to noise profile)
- positive values  -&gt; more image elements are considered noise
- negative values -&gt; fewer image elements are considered noise</source>
        <translation>Estimation of noise level in low frequency component (relative to noise profile)
- positive values  -&gt; more elements are considered noise
- negative values -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Adjust estimation of noise level in this channel component (relative to noise profile)
- positive values  -&gt; more image elements are considered noise
- negative values -&gt; fewer image elements are considered noise</source>
        <translation>Adjust estimation of noise level in this channel component (relative to noise profile)
- positive values  -&gt; more elements are considered noise
- negative values -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Estimation of noise level in this channel component (relative to noise profile)
- positive values  -&gt; more image elements are considered noise
- negative values -&gt; fewer image elements are considered noise</source>
        <translation>Estimation of noise level in this channel component (relative to noise profile)
- positive values  -&gt; more elements are considered noise
- negative values -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Adjust estimations of noise levels in frequency and channel image components (relative to noise profile)
- positive values  -&gt; more image elements are considered noise
- negative values -&gt; fewer image elements are considered noise</source>
        <translation>Adjust estimations of noise levels in frequency and channel components (relative to noise profile)
- positive values  -&gt; more elements are considered noise
- negative values -&gt; fewer elements are considered noise</translation>
    </message>
</context>
<context>
    <name>profileViewerDialog</name>
    <message>
        <source>Estimation of noise level in high frequency component
- higher values -&gt; more image elements are considered noise
- lower values  -&gt; fewer image elements are considered noise</source>
        <translation>Estimation of noise level in high frequency component
- higher values -&gt; more elements are considered noise
- lower values  -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Estimation of noise level in medium frequency component
- higher values -&gt; more image elements are considered noise
- lower values  -&gt; fewer image elements are considered noise</source>
        <translation>Estimation of noise level in medium frequency component
- higher values -&gt; more elements are considered noise
- lower values  -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Estimation of noise level in low frequency component
- higher values -&gt; more image elements are considered noise
- lower values  -&gt; fewer image elements are considered noise</source>
        <translation>Estimation of noise level in low frequency component
- higher values -&gt; more elements are considered noise
- lower values  -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Estimation of noise level in very low frequency component
- higher values -&gt; more image elements are considered noise
- lower values  -&gt; fewer image elements are considered noise</source>
        <translation>Estimation of noise level in very low frequency component
- higher values -&gt; more elements are considered noise
- lower values  -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Estimation of noise level in this channel component
- higher values -&gt; more image elements are considered noise
- lower values  -&gt; fewer image elements are considered noise</source>
        <translation>Estimation of noise level in this channel component
- higher values -&gt; more elements are considered noise
- lower values  -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Estimation of the overall noise level
- higher values -&gt; more image elements are considered noise
- lower values  -&gt; fewer image elements are considered noise</source>
        <translation>Estimation of the overall noise level
- higher values -&gt; more elements are considered noise
- lower values  -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Estimation of the overall quality of this noise profile
To achieve higher quality:
- use a uniform image area without any clipping
- use Fine-Tuning to make analyzis more complete and accurate
- use Calibration Target (instead of input image) to build the profile</source>
        <translation>Estimation of the overall quality of this noise profile
To achieve higher quality:
- use a uniform frame area without any clipping
- use Fine-Tuning to make analyzis more complete and accurate
- use Calibration Target (instead of a regular clip) to build the profile</translation>
    </message>
    <message>
        <source>Information about the image used to build this noise profile</source>
        <translation>Information about the video clip used to build this noise profile</translation>
    </message>
</context>
</TS>
