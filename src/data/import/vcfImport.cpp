// VCF and BCF through htslib: a full-sib family from its two parents, or a
// backcross or intercross from two inbred parents.
#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "data/import/importers.h"

namespace qorv {

namespace {

// Two missing alleles compare equal, so homozygous() means something only after missing() has been
// ruled out; parentProblem does that for the parents.
struct call_t {
  int a = -1, b = -1;  // allele indices; -1 missing
  bool missing() const { return a < 0 || b < 0; }
  bool homozygous() const { return a == b; }
};

// Owns the htslib handles and the value buffers, which htslib allocates and enlarges and which are
// therefore released with free. The early returns of importVcf rely on this destructor. A copy
// would release everything twice, so the reader is passed by reference or pointer.
struct vcfReader_t {
  htsFile *fp = nullptr;
  bcf_hdr_t *hdr = nullptr;
  bcf1_t *rec = nullptr;
  int32_t *gt = nullptr, *gq = nullptr, *dp = nullptr;
  int nGt = 0, nGq = 0, nDp = 0;
  ~vcfReader_t() {
    free(gt);
    free(gq);
    free(dp);
    if (rec) bcf_destroy(rec);
    if (hdr) bcf_hdr_destroy(hdr);
    if (fp) hts_close(fp);
  }
};

struct vcfSite_t {
  std::vector<call_t> calls;  // one per sample
  std::vector<int> gq, dp;    // -1 when absent
};

bool sampleIndex(const vcfReader_t &r, const std::string &path, const std::string &name, const char *role,
                 int *index) {
  *index = bcf_hdr_id2int(r.hdr, BCF_DT_SAMPLE, name.c_str());
  if (*index >= 0) return true;
  fprintf(stderr, "Error: %s: the header names no sample %s (expected the %s among its %d samples)\n",
          path.c_str(), name.c_str(), role, bcf_hdr_nsamples(r.hdr));
  return false;
}

void readSite(vcfReader_t *r, vcfSite_t *site) {
  int n = bcf_hdr_nsamples(r->hdr);
  // Resets every sample first, so a record without a field shows missing values and not those of
  // the record before.
  site->calls.assign(n, call_t{});
  site->gq.assign(n, -1);
  site->dp.assign(n, -1);
  int ngt = bcf_get_genotypes(r->hdr, r->rec, &r->gt, &r->nGt);
  // The count covers all samples, so 5 diploid samples give 10 values. Records of another ploidy
  // leave every call missing. n cannot be 0, because chooseFamily has already found two parents
  // and an offspring.
  if (ngt > 0 && ngt % n == 0 && ngt / n == 2) {
    for (int i = 0; i < n; i++) {
      int32_t x = r->gt[2 * i], y = r->gt[2 * i + 1];
      // A haploid call in a diploid record is padded with the end marker; it counts as missing,
      // and so does a half call such as 0/.
      if (y == bcf_int32_vector_end || bcf_gt_is_missing(x) || bcf_gt_is_missing(y)) continue;
      site->calls[i].a = bcf_gt_allele(x);
      site->calls[i].b = bcf_gt_allele(y);
    }
  }
  int ngq = bcf_get_format_int32(r->hdr, r->rec, "GQ", &r->gq, &r->nGq);
  // Only a field with exactly one value per sample is used.
  if (ngq == n) {
    for (int i = 0; i < n; i++) {
      if (r->gq[i] != bcf_int32_missing && r->gq[i] != bcf_int32_vector_end) site->gq[i] = r->gq[i];
    }
  }
  int ndp = bcf_get_format_int32(r->hdr, r->rec, "DP", &r->dp, &r->nDp);
  if (ndp == n) {
    for (int i = 0; i < n; i++) {
      if (r->dp[i] != bcf_int32_missing && r->dp[i] != bcf_int32_vector_end) site->dp[i] = r->dp[i];
    }
  }
}

// The segregation type of a full-sib site and the parents' alleles in the
// order of its notation (mother homologues 0, 1, father homologues 0, 1), or
// "" when neither parent segregates.
std::string outbredType(call_t moth, call_t fath, int alleles[4]) {
  if (moth.homozygous() && fath.homozygous()) return "";
  std::string type;
  if (!moth.homozygous() && fath.homozygous()) {
    // For a mother 0/1 and a father 1/1 the mother is turned to 1, 0, so l is allele 1 and m is
    // allele 0.
    if (moth.b == fath.a) std::swap(moth.a, moth.b);  // l: the allele the father carries
    type = "<lmxll>";
  } else if (moth.homozygous()) {
    if (fath.b == moth.a) std::swap(fath.a, fath.b);
    type = "<nnxnp>";
  } else {
    // Both heterozygous: put a shared allele first in both parents.
    if (moth.a != fath.a) {
      // The first swap brings a shared allele to the front of the father, the second to the front
      // of the mother. Mother 0/1 with father 2/1 becomes 1, 0 and 1, 2, which is <efxeg> with e =
      // 1, f = 0 and g = 2.
      if (moth.a == fath.b || moth.b == fath.b) std::swap(fath.a, fath.b);
      if (moth.b == fath.a) std::swap(moth.a, moth.b);
    }
    if (moth.a == fath.a && moth.b == fath.b) {
      type = "<hkxhk>";
    } else if (moth.a == fath.a) {
      type = "<efxeg>";
    } else {
      type = "<abxcd>";
    }
  }
  alleles[0] = moth.a;
  alleles[1] = moth.b;
  alleles[2] = fath.a;
  alleles[3] = fath.b;
  return type;
}

// The inheritance states that give the call: state s carries the mother's
// allele s & 1 and the father's allele s >> 1.
obs_t statesOfCall(const int alleles[4], call_t c) {
  // With alleles 0, 1, 0, 1 (<hkxhk>) the call 0/1 fits states 1 and 2 and gives 2 | 4 = 6, the
  // mask of "hk". A call that no state produces gives 0.
  obs_t o = 0;
  for (int s = 0; s < 4; s++) {
    int x = alleles[s & 1], y = alleles[2 + (s >> 1)];
    if ((x == c.a && y == c.b) || (x == c.b && y == c.a)) o |= 1 << s;
  }
  return o;
}

// Sample indices in the order of the VCF header, which also index the vectors of vcfSite_t.
struct family_t {
  int mother = -1, father = -1;  // or parent A, parent B
  std::vector<int> offspring;
};

// Resolves the sample names to indices once, before any record is read. Parents A and B take the
// mother and father fields, so the later steps handle both kinds of family alike.
bool chooseFamily(const vcfReader_t &r, const std::string &path, const vcfOptions_t &o, family_t *fam,
                  std::vector<std::string> *names) {
  bool cross = !o.cross.empty();
  if (!sampleIndex(r, path, cross ? o.parentA : o.mother, cross ? "parent A" : "mother", &fam->mother) ||
      !sampleIndex(r, path, cross ? o.parentB : o.father, cross ? "parent B" : "father", &fam->father)) {
    return false;
  }
  if (fam->mother == fam->father) {
    fprintf(stderr, "Error: %s: the two parents are the same sample %s\n", path.c_str(),
            r.hdr->samples[fam->mother]);
    return false;
  }
  if (o.samples.empty()) {
    for (int i = 0; i < bcf_hdr_nsamples(r.hdr); i++) {
      if (i != fam->mother && i != fam->father) fam->offspring.push_back(i);
    }
  } else {
    for (const std::string &s : o.samples) {
      int k;
      if (!sampleIndex(r, path, s, "offspring", &k)) return false;
      if (k == fam->mother || k == fam->father) {
        fprintf(stderr, "Error: %s: sample %s is a parent and cannot be listed as offspring\n", path.c_str(),
                s.c_str());
        return false;
      }
      fam->offspring.push_back(k);
    }
  }
  if (fam->offspring.empty()) {
    fprintf(stderr, "Error: %s: no offspring samples (expected samples besides the two parents)\n",
            path.c_str());
    return false;
  }
  // Same order as fam->offspring, which is also the order in which convertSite adds genotypes; the
  // names and the genotypes must stay in step.
  for (int k : fam->offspring) names->push_back(r.hdr->samples[k]);
  return true;
}

// Why a site's parents make it unusable, or "".
std::string parentProblem(const vcfOptions_t &o, const vcfSite_t &site, const family_t &fam) {
  for (int p : {fam.mother, fam.father}) {
    if (site.calls[p].missing()) return "a parent missing";
  }
  // An absent value is -1 and so fails any positive minimum. Missing calls are tested before
  // quality and depth, and the first problem found is the one reported.
  for (int p : {fam.mother, fam.father}) {
    if (o.minGq > 0 && site.gq[p] < o.minGq) return "a parent's call below --min-gq (or without GQ)";
  }
  for (int p : {fam.mother, fam.father}) {
    if (o.minDp > 0 && site.dp[p] < o.minDp) return "a parent's call below --min-dp (or without DP)";
  }
  return "";
}

// Fills m's type and genotypes from a usable site; "" or the reason to drop it.
std::string convertSite(const vcfOptions_t &o, const vcfSite_t &site, const family_t &fam,
                        importPopulation_t pop, importMarker_t *m, int *impossible) {
  std::string why = parentProblem(o, site, fam);
  if (!why.empty()) return why;
  call_t moth = site.calls[fam.mother], fath = site.calls[fam.father];
  int alleles[4] = {-1, -1, -1, -1};
  if (pop == ImportOutbred) {
    m->segType = outbredType(moth, fath, alleles);
    if (m->segType.empty()) return "both parents homozygous";
  } else {
    // Only then does an allele tell which parent it came from.
    if (!moth.homozygous() || !fath.homozygous() || moth.a == fath.a) {
      return "inbred parents not homozygous for two different alleles";
    }
  }
  int missing = 0;
  for (int k : fam.offspring) {
    call_t c = site.calls[k];
    std::string g = pop == ImportOutbred ? "--" : "-";
    if (!c.missing()) {
      if (pop == ImportOutbred) {
        g = tokenOfObs(m->segType, statesOfCall(alleles, c));
      } else {
        // With parent A 0/0 and parent B 1/1, the call 0/1 has one copy of each and becomes H. The
        // call 0/2 has only one allele known from the parents, so the sum is 1 and the call is
        // impossible.
        int copiesB = (c.a == fath.a) + (c.b == fath.a), copiesA = (c.a == moth.a) + (c.b == moth.a);
        if (copiesA + copiesB != 2) {
          g = "";
        } else if (copiesB == 0) {
          g = "A";
        } else if (copiesB == 1) {
          g = "H";
        } else {
          g = pop == ImportIntercross ? "B" : "";  // F1 x parent A gives no BB
        }
      }
      if (g.empty()) {
        ++*impossible;
        g = pop == ImportOutbred ? "--" : "-";
      }
    }
    // Impossible calls have just been made missing, so they count towards the limit as well.
    if (g == "-" || g == "--") missing++;
    m->genotypes.push_back(g);
  }
  // The limit itself is still accepted: with maxMissing 0.25 and 8 offspring, 2 missing calls pass
  // and 3 drop the site.
  if (missing > o.maxMissing * static_cast<double>(fam.offspring.size()))
    return "offspring missing above --max-missing";
  return "";
}

}  // namespace

// Checks the options, opens the file and picks the family, then turns one record after another
// into a marker. An unsuitable site is dropped with its reason and reading goes on, whereas a
// malformed record ends the import.
bool importVcf(const std::string &path, const vcfOptions_t &o, importData_t *data, importSummary_t *summary) {
  summary->format = "vcf";
  bool cross = !o.cross.empty();
  if (cross && o.cross != "bc" && o.cross != "f2") {
    fprintf(stderr, "Error: --cross must be bc or f2, not %s\n", o.cross.c_str());
    return false;
  }
  if (cross ? (o.parentA.empty() || o.parentB.empty()) : (o.mother.empty() || o.father.empty())) {
    fprintf(stderr, "Error: %s: a VCF import needs %s\n", path.c_str(),
            cross ? "--parent-a and --parent-b with --cross"
                  : "--mother and --father (or --cross with --parent-a and --parent-b)");
    return false;
  }
  data->population = !cross ? ImportOutbred : o.cross == "bc" ? ImportBackcross : ImportIntercross;
  // Limits htslib to its error messages; the setting applies to the whole process.
  hts_set_log_level(HTS_LOG_ERROR);
  vcfReader_t r;
  r.fp = hts_open(path.c_str(), "r");
  if (!r.fp) {
    fprintf(stderr, "Error: cannot open %s for reading as VCF or BCF\n", path.c_str());
    return false;
  }
  r.hdr = bcf_hdr_read(r.fp);
  if (!r.hdr) {
    fprintf(stderr, "Error: %s: no VCF header (expected ##fileformat=VCF lines and a #CHROM line)\n",
            path.c_str());
    return false;
  }
  family_t fam;
  if (!chooseFamily(r, path, o, &fam, &data->individuals)) return false;
  r.rec = bcf_init();
  std::set<std::string> names;
  vcfSite_t site;
  long record = 0;
  int status;
  // bcf_read returns 0 for a record, -1 at the end of the file and a lower value on failure, which
  // is told apart after the loop.
  while ((status = bcf_read(r.fp, r.hdr, r.rec)) == 0) {
    record++;
    if (r.rec->errcode || bcf_unpack(r.rec, BCF_UN_ALL) != 0) {
      fprintf(stderr, "Error: %s: record %ld (%s:%lld) cannot be read (expected a well-formed VCF record)\n",
              path.c_str(), record, bcf_seqname_safe(r.hdr, r.rec), static_cast<long long>(r.rec->pos) + 1);
      return false;
    }
    // readSite sizes its vectors by the header's sample count, so the record has to agree with it.
    if (r.rec->pos < 0 || static_cast<int>(r.rec->n_sample) != bcf_hdr_nsamples(r.hdr)) {
      fprintf(stderr, "Error: %s: record %ld (%s): expected a position and %d sample columns\n", path.c_str(),
              record, bcf_seqname_safe(r.hdr, r.rec), bcf_hdr_nsamples(r.hdr));
      return false;
    }
    summary->read++;
    importMarker_t m;
    std::string id = r.rec->d.id ? r.rec->d.id : ".";
    m.chrom = bcf_seqname_safe(r.hdr, r.rec);
    m.position = static_cast<double>(r.rec->pos + 1);
    m.hasPosition = true;
    // A site without an ID is named by its place. htslib counts positions from 0, so pos 999 on
    // chr1 gives "chr1_1000".
    m.name = id != "." ? id : m.chrom + "_" + std::to_string(r.rec->pos + 1);
    readSite(&r, &site);
    importRecord_t rec;
    rec.name = m.name;
    std::string why = convertSite(o, site, fam, data->population, &m, &rec.impossible);
    // The name is claimed only by a site that is otherwise usable, so a dropped record does not
    // block a later one of the same name.
    if (why.empty() && !names.insert(m.name).second) why = "duplicate marker name";
    rec.segType = m.segType;
    rec.fate = why.empty() ? "kept" : why;
    if (!why.empty()) {
      summary->dropped[why]++;
    } else {
      // Only kept markers add to the total; the calls of a dropped site appear in its own record
      // alone.
      summary->impossibleCalls += rec.impossible;
      data->markers.push_back(std::move(m));
    }
    summary->records.push_back(rec);
  }
  if (status < -1) {
    fprintf(stderr, "Error: %s: record %ld cannot be read (expected a well-formed VCF or BCF record)\n",
            path.c_str(), record + 1);
    return false;
  }
  summary->kept = static_cast<int>(data->markers.size());
  if (cross) summary->notes.push_back(o.cross == "bc" ? "backcross: F1 x parent A" : "intercross");
  return true;
}

}  // namespace qorv
