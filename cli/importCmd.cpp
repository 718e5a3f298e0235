// qorv import: a VCF/BCF, R/qtl CSV or locus file as a Qorv data file, with a
// summary of what was kept and dropped.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cliCommon.h"
#include "commands.h"
#include "requests/importRequest.h"
#include "util/atomicFile.h"

namespace qorv::cli {

// Binds each option to a field of `*o` and only declares: CLI11 fills the fields later, during
// parse, so `*o` must outlive that call. A field whose option is absent keeps the value it had
// before.
CLI::App *addImportCommand(CLI::App &app, importOptions_t *o) {
  CLI::App *cmd =
      app.add_subcommand("import",
                         "Converts a VCF/BCF (plain or bgzipped), an R/qtl CSV or CSVR, or a JoinMap-style "
                         "locus file (CP) into a "
                         "Qorv data file; the format is told from the content unless --format names it.");
  cmd->add_option("FILE", o->input, "File to import")->required();
  cmd->add_option("-o,--output", o->output, "Qorv data file to write")->required();
  cmd->add_option("--format", o->format, "Format of FILE")
      ->check(CLI::IsMember({"vcf", "csv", "csvr", "loc"}));
  cmd->add_option("--mother", o->mother, "VCF: sample of the mother of a full-sib family");
  cmd->add_option("--father", o->father, "VCF: sample of the father of a full-sib family");
  // One argument holds several names: "s1,s2,s3" becomes three entries. The same splitting is used
  // for --genotypes.
  cmd->add_option("--samples", o->samples,
                  "VCF: the offspring samples (default: every sample but the parents)")
      ->delimiter(',');
  // A single value serves both formats, since runImportCommand copies it into the VCF and the CSV
  // settings alike.
  cmd->add_option(
         "--cross", o->cross,
         "bc or f2. VCF: a backcross (F1 x parent A) or intercross of two inbred parents; CSV: the cross "
         "type (default: f2 when B, C or D genotypes occur)")
      ->check(CLI::IsMember({"bc", "f2"}));
  cmd->add_option("--parent-a", o->parentA, "VCF with --cross: sample of inbred parent A");
  cmd->add_option("--parent-b", o->parentB, "VCF with --cross: sample of inbred parent B");
  cmd->add_option("--min-gq", o->minGq, "VCF: drop sites where a parent's GQ is below this")
      ->check(CLI::NonNegativeNumber);
  cmd->add_option("--min-dp", o->minDp, "VCF: drop sites where a parent's DP is below this")
      ->check(CLI::NonNegativeNumber);
  // capture_default_str puts the value that `o->maxMissing` holds at this moment into the help
  // text, so the field must have its default before this function is called.
  cmd->add_option("--max-missing", o->maxMissing,
                  "VCF: drop sites with a larger fraction of missing offspring")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1.0));
  cmd->add_option("--max-distortion", o->maxDistortion,
                  "Drop markers whose segregation distortion chi-square p is below this (default: drop none)")
      ->check(CLI::Range(0.0, 1.0));
  cmd->add_option("--genotypes", o->genotypes,
                  "CSV: the file's names of the genotypes A,H,B,D,C (e.g. AA,AB,BB)")
      ->delimiter(',');
  cmd->add_option(
      "--write-orders", o->ordersDir,
      "Folder to write one order file per chromosome into (<chromosome>.txt, markers by position)");
  cmd->add_option("--report", o->report, "Per-marker table to write: type, kept or why dropped, distortion");
  cmd->add_flag("-q,--quiet", o->quiet, "No summary");
  return cmd;
}

namespace {

// Reports a failure itself, as one line on stderr, so a caller has only to return its exit status.
bool writeWhole(const std::string &path, const std::string &text) {
  std::string error;
  if (writeFileAtomically(path, text, &error)) return true;
  fprintf(stderr, "Error: cannot write %s\n", error.c_str());
  return false;
}

}  // namespace

// Copies the options into a request, converts, then writes in a fixed order: data file, order
// files, report, summary. The first failure ends the run, and files written before it stay in
// place. The summary is thus printed only after every requested file has been written.
int runImportCommand(const importOptions_t &o) {
  importRequest_t req;
  req.path = o.input;
  req.format = o.format;
  req.vcf.mother = o.mother;
  req.vcf.father = o.father;
  req.vcf.cross = o.cross;
  req.vcf.parentA = o.parentA;
  req.vcf.parentB = o.parentB;
  req.vcf.samples = o.samples;
  req.vcf.minGq = o.minGq;
  req.vcf.minDp = o.minDp;
  req.vcf.maxMissing = o.maxMissing;
  req.csv.cross = o.cross;
  req.csv.genotypes = o.genotypes;
  req.maxDistortion = o.maxDistortion;
  // Checked before runImport, so a wrong command line ends with the usage status before any
  // conversion starts. Fewer than five names pass: "AA,AB,BB" gives three, while a sixth name is
  // refused.
  if (o.genotypes.size() > 5) {
    fprintf(stderr, "Error: --genotypes names at most five genotypes (A, H, B, D, C), not %zu\n",
            o.genotypes.size());
    return ExitUsage;
  }
  importResult_t result;
  // No message is added here; the failure is only turned into the exit status, and no output file
  // has been touched by this function yet.
  if (!runImport(req, &result)) return ExitBadInput;
  if (!writeWhole(o.output, result.dataText)) return ExitBadInput;
  if (!o.ordersDir.empty()) {
    std::error_code ec;
    // With an error_code the call reports failure through `ec` instead of throwing. Its return
    // value is also false for a folder that already exists, so `ec` is what has to be tested.
    // Missing parent folders are created too.
    std::filesystem::create_directories(o.ordersDir, ec);
    if (ec) {
      fprintf(stderr, "Error: cannot create the folder %s: %s\n", o.ordersDir.c_str(), ec.message().c_str());
      return ExitBadInput;
    }
    // An input without chromosomes is no error: the loop below then does nothing, and the report,
    // the summary and the success status still follow.
    if (result.orderFiles.empty())
      fprintf(stderr, "Warning: %s gives no chromosomes; no order file written\n", o.input.c_str());
    for (const auto &f : result.orderFiles) {
      if (!writeWhole(o.ordersDir + "/" + f.first, f.second)) return ExitBadInput;
    }
  }
  // The table is built only when a report was asked for, because the empty path ends the condition
  // first.
  if (!o.report.empty() && !writeWhole(o.report, recordsTsv(result.summary))) return ExitBadInput;
  if (!o.quiet) {
    // Passed as an argument and not as the format, so a percent sign in the text is printed as it
    // stands.
    printf("%s", summaryText(result.summary).c_str());
    printf("wrote %s\n", o.output.c_str());
  }
  return ExitOk;
}

}  // namespace qorv::cli
