#!/usr/bin/env python3
"""Plants each slip of a slip file into an existing built worktree, rebuilds,
runs only the test suites the slip's file is tested by (a table below; a
survivor is then tried against its area's whole programs), restores the file.
Caught only when a failing test fails again on a second run. Prints one TSV
row a slip: id, area, result, seconds, failing tests."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "tools", "slips"))
sys.dont_write_bytecode = True
import run as slips_run  # noqa: E402

# File prefix -> ctest regex of the suites that test it.
TARGETS = [
    ("ui/viewer/WidgetHelpers", "SaveName|MessageBoxes|SaveBoxPlace|SaveFailures|OptionsDialog"),
    ("host/FrameFileListing", "FrameFileListing|FrameNameSet|FileOptions|NumberedFolderOutputs|TestClip|Psnr"),
    ("host/tools/RenderFrameInput", "FileOptions|NumberedFolderOutputs|OutputsAgainstInputs|RenderCommand"),
    ("host/WholeName", "WholeName|NumberedFolderOutputs|OutputsAgainstInputs|FrameNameSet|OutputLinks|WorkingFolderNames"),
    ("host/ToolOutput", "StandardOutput|OutputsAgainstInputs|FileWriting|WorkingFolderNames|RunEnds|UnusedOptions"),
    ("host/tools/OutputChecks", "StandardOutput|OutputsAgainstInputs|FileWriting|OutputLinks|WorkingFolderNames|RelativeRuns|NumberedFolderOutputs|DanglingOutputLinks"),
    ("host/tools/TestClipMain", "StandardOutput|OutputsAgainstInputs|WorkingFolderNames|TestClip|Psnr|UnusedOptions|NumberedFolderOutputs|DanglingOutputLinks"),
    ("engine/foundation/TemporaryPlaces", "TemporaryPlaces|RunFolders|ConfigureCommand|PrivateSettingsCopy|RunEnds|HostRunSettings"),
    ("app/XDisplayProbe", "ConfigureCommand|ConfigurationComponent|QtApplication"),
    ("app/QtApplication", "ConfigureCommand|ConfigurationComponent|QtApplication|Keyboard|TabKey|Focus"),
    ("plugin/ConfigurationComponent", "ConfigurationComponent|ConfigurationWindowScreenshot"),
    ("host/tools/HostRunSettings", "RunFolders|ConfigureCommand|RunEnds|HostRunSettings|PrivateSettingsCopy|ToolSettingsStore|NamedInputFiles|SettingsFile"),
    ("engine/NoiseProfile", "NoiseProfile|PXTask|SaveFailures|SaveNames|FileFailuresAsAnotherUser|WritesThroughLinks"),
    ("engine/foundation/TextField", "TextField|ProfileFile|ConfigurationComponent"),
    ("app/PXTask", "TextFieldLimit|PXTask|SaveFailures|SaveNames|FileFailuresAsAnotherUser|WritesThroughLinks"),
    ("app/MessageBoxes", "MessageBoxes|SaveBoxPlace|SaveFailures|SaveNames|FileFailuresAsAnotherUser"),
    ("ui/editor/ProfilePage", "SaveNames|SaveFailures|SaveBoxPlace|FileFailuresAsAnotherUser|WritesThroughLinks|TextFieldLimit|ConfigurationComponent|WholeTexts"),
    ("ui/viewer/TextFieldLimit", "TextField|ConfigurationComponent"),
    ("engine/foundation/WriteDestination", "SaveFailures|FileFailuresAsAnotherUser|FileErrorMessages|SaveNames|WriteDestination|OutputLinks|WritesThroughLinks|FileWriting|RefusedSettingsLink|NumberedFolderOutputs|DanglingOutputLinks"),
    ("engine/foundation/FileWriter", "FileWriter|WriteDestination|OutputLinks|WritesThroughLinks"),
    ("engine/foundation/RegularFile", "RegularFile|ReadInputs|FileOptions|LoadFailures|StreamRead|HostFrameIO|PluginLibrary|PrivateData"),
    ("app/SettingsCommit", "WritesThroughLinks|SettingsWrites|SettingsCommit|TwoWindows|WindowThatOnlyLooks|StoredSettings"),
    ("app/StoredSettingsGroup", "StoredSettings|TwoWindows|WindowThatOnlyLooks|SettingsValues|OptionsDialog"),
    ("app/SettingsValues", "StoredSettings|TwoWindows|WindowThatOnlyLooks|SettingsValues"),
    ("app/ApplicationStartup", "StoredSettings|TwoWindows|WindowThatOnlyLooks|Startup|Shutdown"),
    ("app/QtApplication", "Keyboard|TabKey|Focus"),
    ("app/HelpAndLinks", "Help|WholeTexts|Menu"),
    ("app/Window", "Place|Geometry|Keeper|OnAFramedDisplay|OptionsDialog|EditorForm|ProfileViewer|DetectBest|TwoWindows"),
    ("ui/viewer/TabKeyMovesFocus", "Keyboard|TabKey|Focus"),
    ("ui/viewer/FileNameEditWithPopup", "Keyboard|Menu|FileNameEdit|WholeTexts"),
    ("ui/viewer/SaveNameRule", "SaveName"),
    ("ui/editor/SaveFileNames", "SaveName"),
    ("ui/viewer/DialogHooks", "SaveName|DialogHooks|FileDialog"),
    ("ui/viewer/ApplicationStylist", "Stylist|Theme|Brightness|WholeTexts|ProfileViewer"),
    ("ui/editor/MainMenu", "Keyboard|Menu|Help|WholeTexts"),
    ("ui/editor/ProfileViewerDialog", "ProfileViewer|WholeTexts|Place|TwoWindows"),
    ("ui/editor/PreviewPage", "Preview|SmallFrame|WholeTexts"),
    ("ui/editor/SidePanelScrollArea", "Place|SidePanel|WholeTexts|EditorForm"),
    ("ui/editor/WindowFitting", "Place|Fit|EditorForm|Geometry"),
    ("ui/editor/FiltrationTaskEditorForm", "Place|Fit|EditorForm|Geometry|TwoWindows|WindowThatOnlyLooks"),
    ("ui/editor/CommonEditorPage", "Place|SidePanel|EditorForm|WholeTexts"),
    ("ui/preferences/OptionsDialog", "Place|OptionsDialog|TwoWindows"),
    ("engine/driver/FrameDriver", "FrameDriver|Preview|SmallFrame|PassThrough|WholeTexts"),
    ("host/CommandOptionTable", "UnusedOptions|CommandLine|Usage|Options|WorkingFolderNames"),
    ("host/tools/HostCommandLine", "UnusedOptions|CommandLine|Usage|Options|Raw|WorkingFolderNames"),
    ("host/tools/TestClipCommandLine", "UnusedOptions|CommandLine|Usage|Options|TestClip|WorkingFolderNames"),
    ("host/tools/LumoraHostMain", "UnusedOptions|Raw|PassThrough|Small|RenderCommand|CommandLine|ConfigureCommand|OutputsAgainstInputs|FileWriting|RunFolders|StandardOutput|WorkingFolderNames"),
    ("host/CommandLineNumbers", "NumberSpelling|NumericOptions|CommandLineNumbers|Configure"),
    ("host/tools/TestClipMain", "TestClip|Psnr|UnusedOptions"),
    ("host/tools/HostRunSettings", "HostRunSettings|PrivateSettingsCopy|ToolSettingsStore|NamedInputFiles|SettingsFile"),
    ("profiles/", "TextFieldLimit|MemFile|ProfileFile|PresetFile|FileError|SaveFailures|LoadFailures|NamedInputFiles|LoadedFileInputs|ProfileLoadUsability|StorageReaders"),
    ("imagefiles/", "ImageIO|Jpeg|Tiff|Bmp|ImageFileInputs|NamedInputFiles|LoadedFileInputs|CameraJpegs"),
    ("app/Settings", "Settings|StoreKinds|StoreWrites|WritesThroughLinks|NamedInputFiles|ToolSettingsStore|TwoWindows|WindowThatOnlyLooks"),
    ("host/FrameNameSet", "FrameNameSet|FrameFileListing|OutputsAgainstInputs|FileOptions|TestClip|WorkingFolderNames|RelativeRuns|FramePattern|NumberedFolderOutputs|DanglingOutputLinks"),
    ("host/FramePattern", "FramePattern|FrameNameSet|FrameFileListing|FileOptions|TestClip|WorkingFolderNames|NumberedFolderOutputs|DanglingOutputLinks"),
    ("tests/ui/editor/support/FramedDisplay", "FramedDisplayStart|OnAFramedDisplay"),
    ("tests/support/ReadWithin", "FramedDisplayStart|OnAFramedDisplay|LoadedFileInputs|SettingsFile|SettingsStoreWrites|ImageFileInputs|NamedInputFiles"),
    ("tests/support/BoundedRun", "LoadedFileInputs|SettingsFile|SettingsStoreWrites|ImageFileInputs|NamedInputFiles"),
    ("host/", "PamTupleTypes|WorkingFolderNames|RelativeRuns|WholeName|FramePattern|ReadInputs|FileOptions|PnmHeader|FrameFile|PluginLibrary|PrivateData|HostFrameIO|StreamRead|LoadFailures|RgbFrame|RenderCommand|NumberedFolderOutputs|DanglingOutputLinks"),
]


def regex_for(path):
    for prefix, regex in TARGETS:
        if path.startswith(prefix):
            return regex
    raise SystemExit(f"no targets for {path}")


def sh(cmd, cwd, timeout):
    try:
        p = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, timeout=timeout)
        return p.returncode, p.stdout + p.stderr, False
    except subprocess.TimeoutExpired as e:
        return -1, (e.stdout or b"").decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or ""), True


def build_command(build, jobs):
    # SLIPS_BUILD_TARGETS limits the rebuild to the programs the slips are tested by.
    targets = os.environ.get("SLIPS_BUILD_TARGETS", "").split()
    return ["cmake", "--build", build, "-j", str(jobs)] + (["--target"] + targets if targets else [])


def ctest(build, jobs, args, timeout=1500):
    return sh(["ctest", "--test-dir", build, "-j", str(jobs), "--timeout", "300"] + args, None, timeout)


def main():
    slip_file, wt, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    only = set(sys.argv[4:])
    build = os.path.join(wt, "build", "release")
    for slip in slips_run.parse_slips(slip_file):
        if only and slip.id not in only:
            continue
        start = time.time()
        path = os.path.join(wt, slip.file)
        original = open(path, "rb").read()
        text = original.decode()
        if text.count(slip.old) != 1:
            print(f"{slip.id}\t{slip.area}\tn/a\t0\tsnippet occurs {text.count(slip.old)} times", flush=True)
            continue
        try:
            open(path, "w").write(text.replace(slip.old, slip.new))
            rc, out, _ = sh(build_command(build, jobs), None, 1800)
            if rc != 0:
                print(f"{slip.id}\t{slip.area}\tbuild-failed\t{time.time()-start:.0f}\t", flush=True)
                continue
            rc, out, timed = ctest(build, jobs, ["-R", regex_for(slip.file)])
            failed, _ = slips_run.failed_tests(out)
            scope = "targeted"
            if not failed and not os.environ.get("SLIPS_TARGETED_ONLY"):
                numbers = slips_run.scoped_numbers(build, slip.area)
                rc, out, timed = ctest(build, jobs, ["-I", ",".join(["0", "0", "0"] + [str(n) for n in numbers])], 2400)
                failed, _ = slips_run.failed_tests(out)
                scope = "area"
            if failed:
                # ctest keeps the failures of its last run; names with regex characters need no quoting then.
                rc, out2, _ = ctest(build, jobs, ["--rerun-failed"])
                again, _ = slips_run.failed_tests(out2)
                failed = failed & again if again else set()
            result = "caught" if failed else "survived"
            names = ", ".join(sorted(failed)[:4])
            print(f"{slip.id}\t{slip.area}\t{result}\t{time.time()-start:.0f}\t{scope}: {names}", flush=True)
        finally:
            open(path, "wb").write(original)
    sh(build_command(build, jobs), None, 1800)


if __name__ == "__main__":
    main()
