// The descriptor of the field-filter argument the front end sends.

#include "query/query.h"
#include "records/descriptor.h"

namespace brindlex::records {

template <>
const RecordDesc& describe<query::FieldFilterParam>() {
  using F = query::FieldFilterParam;
  static const RecordDesc d("FieldFilterParam", {
                                                    required<&F::field, StringK>("field"),
                                                    required<&F::values, ListK<StringK>>("values"),
                                                });
  return d;
}

BRINDLEX_RECORD(query::FieldFilterParam)

}  // namespace brindlex::records
