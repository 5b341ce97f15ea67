// tidewarp: the effect module on image files and sequences, driven through the headless
// host the way the compositing host drives it.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <iostream>

#include "demo.h"
#include "errors.h"
#include "module.h"
#include "options.h"
#include "render_sequence.h"
#include "signals.h"

namespace tidewarp {
namespace {

constexpr const char* kExitCodes =
    "Exit codes: 0 done, 2 a bad command line (option, value, range, mode, region), 3 an "
    "input that cannot be read or an output that cannot be written, 4 the module failed to "
    "load or start or a command returned an error, 1 anything else.";

int Fail(int code, const std::exception& e) {
  std::fprintf(stderr, "tidewarp: error: %s\n", e.what());
  return code;
}

int Main(int argc, char** argv) {
  CLI::App app{
      "Runs the effect module on image files and numbered sequences through the headless "
      "host: registration, GlobalSetup and ParamsSetup, then smart or classic renders.",
      "tidewarp"};
  app.footer(kExitCodes);
  app.require_subcommand(1);

  RenderArgs render_args;
  CLI::App* render = app.add_subcommand("render", "render one frame or a sequence of frames");
  AddRenderOptions(*render, render_args);
  render->footer(
      "Examples:\n"
      "  tidewarp render card.png -o moved.png --distance 40 --direction 45 --tiling mirror\n"
      "  tidewarp render card.png -o out_%04d.png --speed 120 --frames 24 --fps 29.97\n"
      "  tidewarp render in_%04d.exr -o out_%04d.exr --frame 10 --frames 5 --distance 2.5\n"
      "  tidewarp render plate.tif -o half.tif --downsample 1/2 --region 0,0,320,180\n\n" +
      std::string(kExitCodes));

  std::string info_plugin;
  CLI::App* info = app.add_subcommand(
      "info", "print the module's registration, version, flags and parameters as it declares them");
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
  demo->add_option("--threads", demo_options.threads, "worker threads; 0: all")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  AddPluginOption(*demo, demo_options.plugin);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }

  try {
    if (*demo) CheckThreads(demo_options.threads, "--threads");
    if (*render) {
      const RenderOptions options = render_args.Resolve();
      Module module(options.plugin);
      RenderSequence(module, options);
    } else if (*info) {
      Module module(info_plugin);
      PrintInfo(module, std::cout);
    } else if (*demo) {
      RunDemo(demo_options);
    }
  } catch (const UsageError& e) {
    return Fail(kExitUsage, e);
  } catch (const FileError& e) {
    return Fail(kExitFile, e);
  } catch (const ModuleError& e) {
    return Fail(kExitModule, e);
  } catch (const std::exception& e) {
    return Fail(kExitInternal, e);
  }
  return kExitOk;
}

}  // namespace
}  // namespace tidewarp

int main(int argc, char** argv) {
  tidewarp::signals::Install();
  return tidewarp::Main(argc, argv);
}
