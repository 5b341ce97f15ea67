// The effect module loaded into the headless host and started the way the host starts an
// effect: registration, GlobalSetup, then ParamsSetup; the names of its commands and error
// codes for messages, and its description as `tidewarp info` prints it.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <ostream>
#include <string>

#include "ae_effect.h"
#include "headless_host.h"

namespace tidewarp {

class Module {
 public:
  // Throws ModuleError when the module does not load, does not register or a start-up
  // command returns an error.
  explicit Module(const std::string& path);

  headless::Host& host() { return *host_; }
  const headless::Host& host() const { return *host_; }
  const std::string& path() const { return path_; }
  const PF_OutData& global_setup() const { return global_; }

 private:
  std::string path_;
  std::unique_ptr<headless::Host> host_;
  PF_OutData global_{};
};

// "smart render (command 24)".
std::string CommandName(PF_Cmd cmd);
// "512 (PF_Err_INTERNAL_STRUCT_DAMAGED)".
std::string CodeName(PF_Err err);
// Throws ModuleError naming the command, the code and `context` when `err` is not 0.
void CheckCommand(PF_Cmd cmd, PF_Err err, const std::string& context = "");

// What `tidewarp info` prints: registration, version, flags, About and the parameters.
void PrintInfo(Module& module, std::ostream& out);
// The same as JSON.
nlohmann::json ModuleJson(Module& module);
// The module's version as GlobalSetup reports it: "1.0.0 release, build 1 (0x...)".
std::string VersionText(uint32_t packed);

}  // namespace tidewarp
