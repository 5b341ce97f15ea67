#include "command_table.h"

#include <OpenImageIO/oiioversion.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "command_line_errors.h"
#include "errors.h"
#include "farm.h"
#include "frei0r_args.h"
#include "module.h"
#include "module_path.h"
#include "signals.h"
#include "terminal_text.h"

namespace tidewarp {
namespace {

constexpr const char* kUsage =
    "usage: tidewarp render INPUT -o OUTPUT [options]\n"
    "       tidewarp info [FILE] [--json]\n"
    "       tidewarp demo [-o DIR]\n"
    "       tidewarp farm slurm (--chunks N | --frames-per-task F) [...] -- render ...\n"
    "       tidewarp frei0r-args ffmpeg|gstreamer|melt [--distance D] [--direction A] ...\n"
    "       tidewarp --help | --version";

constexpr const char* kCommands[] = {"render", "info", "demo", "farm", "frei0r-args"};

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

}  // namespace

int RunCommandLine(int argc, char** argv, const ImageCommands* images) {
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

  // The farm has its own command line: everything before "--" that is not the farm's goes
  // to sbatch as it is.
  if (std::strcmp(argv[1], "farm") == 0) {
    return FarmCommand(std::vector<std::string>(argv + 2, argv + argc));
  }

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
  CLI::App* render = AddRenderCommand(app, render_args);
  InfoArgs info_args;
  CLI::App* info = AddInfoCommand(app, info_args);
  DemoOptions demo_options;
  CLI::App* demo = AddDemoCommand(app, demo_options);
  // Listed for --help only: the farm is parsed by its own command line, above.
  app.add_subcommand("farm",
                     "render a sequence on a Slurm cluster as one job array, a chunk of its "
                     "frames a task: tidewarp farm slurm ... -- render ...; tidewarp farm "
                     "status|wait JOB for a job submitted (tidewarp farm --help lists their "
                     "options)");
  Frei0rArgs frei0r_args;
  CLI::App* frei0r = AddFrei0rArgsCommand(app, frei0r_args);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ParseFailure(app, e);
  }

  try {
    if (*render) {
      if (images == nullptr) {
        render_args.Resolve();
        return kNeedsImageCommands;
      }
      images->render(render_args);
    } else if (*info) {
      if (info_args.file.empty()) {
        RunModuleInfo(info_args);
      } else if (images == nullptr) {
        return kNeedsImageCommands;
      } else {
        images->info(info_args);
      }
    } else if (*demo) {
      if (images == nullptr) return kNeedsImageCommands;
      images->demo(demo_options);
    } else if (*frei0r) {
      std::string warning;
      const std::string line = Frei0rArgsLine(frei0r_args, &warning);
      if (!warning.empty()) std::cerr << warning << "\n";
      std::cout << line << "\n";
    }
  } catch (const std::bad_alloc&) {
    // Frames say what they were doing themselves; this is memory that ran out around them.
    signals::HoldWhileHandled();
    const std::string command = *render ? "render"
                                : *info ? "info"
                                : *demo ? "demo"
                                        : "frei0r-args";
    return Fail(kExitFile, "memory ran out while running tidewarp " + command);
  } catch (const std::exception& e) {
    signals::HoldWhileHandled();
    return Fail(ExitCodeOf(e), e.what());
  }
  return kExitOk;
}

}  // namespace tidewarp
