// MDCT tables: their values are written at build time from their formulas
// in extended precision (tools/gen_start_tables.cpp).
#include "filterbank/mdct.h"

namespace vantrel {

const MdctTables& mdct_tables() {
    return mdct_table_data;
}

void mdct_init() {
    (void)mdct_tables();
}

}  // namespace vantrel
