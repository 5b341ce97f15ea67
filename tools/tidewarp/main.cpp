// tidewarp: the effect module on image files and sequences, driven through the headless
// host the way the compositing host drives it.
#include <OpenImageIO/imageio.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "command_line_errors.h"
#include "demo.h"
#include "errors.h"
#include "farm.h"
#include "frei0r_args.h"
#include "info.h"
#include "module.h"
#include "options.h"
#include "render_sequence.h"
#include "signals.h"
#include "terminal_text.h"

namespace tidewarp {
namespace {

constexpr const char* kExitCodes =
    "Exit codes: 0 done, 2 a bad command line (option, value, range, mode, region), 3 an "
    "input that cannot be read or an output that cannot be written, 4 the module failed to "
    "load or start or a command returned an error, 5 the cluster refused a farm's job or frames of "
    "it are missing, 1 anything else.";

constexpr const char* kUsage =
    "usage: tidewarp render INPUT -o OUTPUT [options]\n"
    "       tidewarp info [FILE] [--json]\n"
    "       tidewarp demo [-o DIR]\n"
    "       tidewarp farm slurm (--chunks N | --frames-per-task F) [...] -- render ...\n"
    "       tidewarp frei0r-args ffmpeg|gstreamer|melt [--distance D] [--direction A] ...\n"
    "       tidewarp --help | --version";

constexpr const char* kCommands[] = {"render", "info", "demo", "farm", "frei0r-args"};

// Messages name files and paths, which may hold bytes a terminal obeys: escaped.
int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "tidewarp: error: %s\n", Printable(message).c_str());
  return code;
}

// The tool, the module it finds and the library that reads the files.
std::string ToolVersion() {
  std::string text = std::string("tidewarp ") + TIDEWARP_VERSION + "\n";
  const std::string path = FindPluginPath("");
  try {
    Module module(path);
    text += "module " + VersionText(module.global_setup().my_version) + ", " + path + "\n";
  } catch (const std::exception& e) {
    text += "module " + path + ": " + e.what() + "\n";
  }
  return text + "OpenImageIO " + OIIO_VERSION_STRING + "\n";
}

// A bad command line in the tool's words, under its prefix, with the usage.
int ParseFailure(CLI::App& app, const CLI::ParseError& e) {
  if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
  Fail(kExitUsage, CommandLineErrorText(app, e));
  std::fprintf(stderr, "%s\n", kUsage);
  return kExitUsage;
}

// `tidewarp farm ...`: its own command line, for everything before "--" that is not the
// farm's goes to sbatch as it is.
int Farm(int argc, char** argv) {
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("%s\n", kFarmUsage);
    return kExitOk;
  }
  try {
    return RunFarm(ParseFarmArguments(args));
  } catch (const UsageError& e) {
    Fail(kExitUsage, e.what());
    std::fprintf(stderr, "%s\n", kFarmUsage);
    return kExitUsage;
  } catch (const FileError& e) {
    return Fail(kExitFile, e.what());
  } catch (const FarmError& e) {
    return Fail(kExitFarm, e.what());
  } catch (const std::exception& e) {
    return Fail(kExitInternal, e.what());
  }
}

int Main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "tidewarp: error: a command is needed\n%s\n", kUsage);
    return kExitUsage;
  }
  if (argv[1][0] != '-' &&
      std::find_if(std::begin(kCommands), std::end(kCommands), [&](const char* c) {
        return std::strcmp(c, argv[1]) == 0;
      }) == std::end(kCommands)) {
    const std::string nearest =
        NearestName(argv[1], std::vector<std::string>(std::begin(kCommands), std::end(kCommands)));
    const std::string hint = nearest.empty() ? "" : "; did you mean '" + nearest + "'?";
    std::fprintf(stderr, "tidewarp: error: unknown command '%s'%s\n%s\n",
                 Printable(argv[1]).c_str(), hint.c_str(), kUsage);
    return kExitUsage;
  }

  if (std::strcmp(argv[1], "farm") == 0) return Farm(argc, argv);

  CLI::App app{
      "Runs the effect module on image files and numbered sequences through the headless "
      "host: registration, GlobalSetup and ParamsSetup, then smart or classic renders.",
      "tidewarp"};
  app.footer(kExitCodes);
  app.require_subcommand(1);
  app.set_version_flag(
      "--version", [] { return ToolVersion(); },
      "the tool's version, the module's and OpenImageIO's");

  RenderArgs render_args;
  CLI::App* render = app.add_subcommand("render", "render one frame or a sequence of frames");
  AddRenderOptions(*render, render_args);
  render->footer(
      "Examples:\n"
      "  tidewarp render card.png -o moved.png --distance 40 --direction 45 --tiling mirror\n"
      "  tidewarp render card.png -o out_%04d.png --speed 120 --frames 24 --fps 29.97\n"
      "  tidewarp render in_####.exr -o out_####.exr --frames 1001-1100 --time-origin first\n"
      "  tidewarp render plate.tif -o half.tif --downsample 1/2 --region 0,0,320,180\n\n" +
      std::string(kExitCodes));

  std::string info_plugin, info_file;
  bool info_json = false;
  CLI::App* info = app.add_subcommand(
      "info",
      "print the module's registration, version, flags and parameters as it declares them, "
      "or with FILE, the image as the tool reads it");
  info->add_option("FILE", info_file, "an image: its layers, windows, channels and formats");
  info->add_flag("--json", info_json, "print JSON");
  AddPluginOption(*info, info_plugin);

  DemoOptions demo_options;
  CLI::App* demo = app.add_subcommand(
      "demo", "render a generated test card moving through every edge mode, with a contact sheet");
  demo->add_option("-o,--output", demo_options.directory, "the folder to write into")
      ->type_name("DIR")
      ->capture_default_str();
  demo->add_option("--frames", demo_options.frames, "frames per edge mode")
      ->type_name("N")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  demo->add_option("--threads", demo_options.threads,
                   "worker threads; 0: all; at most 4 per hardware thread")
      ->type_name("N");
  AddPluginOption(*demo, demo_options.plugin);

  Frei0rArgs frei0r_args;
  CLI::App* frei0r = AddFrei0rArgsCommand(app, frei0r_args);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ParseFailure(app, e);
  }

  try {
    if (*demo) CheckThreads(demo_options.threads, "--threads");
    if (*render) {
      const RenderOptions options = render_args.Resolve();
      for (const std::string& note : options.notes) {
        std::fprintf(stderr, "%s\n", Printable(note).c_str());
      }
      Module module(options.plugin);
      RenderSequence(module, options);
    } else if (*info && !info_file.empty()) {
      const FileInfo file = DescribeForInfo(info_file);
      if (info_json) {
        // Names from files need not be UTF-8: invalid bytes become U+FFFD, so the output
        // is always JSON.
        std::cout << FileJson(file).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                  << "\n";
      } else {
        PrintFileInfo(file, std::cout);
      }
    } else if (*info) {
      Module module(FindPluginPath(info_plugin));
      if (info_json) {
        std::cout << ModuleJson(module).dump(2, ' ', false,
                                             nlohmann::json::error_handler_t::replace)
                  << "\n";
      } else {
        PrintInfo(module, std::cout);
      }
    } else if (*demo) {
      RunDemo(demo_options);
    } else if (*frei0r) {
      std::cout << Frei0rArgsLine(frei0r_args) << "\n";
    }
  } catch (const UsageError& e) {
    return Fail(kExitUsage, e.what());
  } catch (const FileError& e) {
    return Fail(kExitFile, e.what());
  } catch (const ModuleError& e) {
    return Fail(kExitModule, e.what());
  } catch (const std::exception& e) {
    return Fail(kExitInternal, e.what());
  }
  return kExitOk;
}

}  // namespace
}  // namespace tidewarp

int main(int argc, char** argv) {
  tidewarp::signals::Install();
  return tidewarp::Main(argc, argv);
}
