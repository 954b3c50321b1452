package gobindtest

import (
	"sort"
	"testing"

	"github.com/apache/arrow-go/v18/arrow"
	"github.com/apache/arrow-go/v18/arrow/array"
)

func TestArrowExport(t *testing.T) {
	db := open(t)
	ages := []uint32{36, 41, 7, 99}
	for i, age := range ages {
		if _, err := db.InsertUser(user(string(rune('a'+i)), age)); err != nil {
			t.Fatal(err)
		}
	}
	// A deleted row leaves the live column.
	gone := must(db.InsertUser(user("gone", 1000)))
	if _, err := db.DeleteUser(gone); err != nil {
		t.Fatal(err)
	}

	col := must(db.ExportUserAgeArrow())
	values, ok := col.(*array.Uint32)
	if !ok {
		t.Fatalf("age column is %T", col)
	}
	got := append([]uint32(nil), values.Uint32Values()...)
	sort.Slice(got, func(i, j int) bool { return got[i] < got[j] })
	want := []uint32{7, 36, 41, 99}
	if len(got) != len(want) {
		t.Fatalf("exported %v, want %v", got, want)
	}
	for i := range want {
		if got[i] != want[i] {
			t.Fatalf("exported %v, want %v", got, want)
		}
	}
	col.Release()

	ids := must(db.ExportUserIdArrow())
	defer ids.Release()
	fixed, ok := ids.DataType().(*arrow.FixedSizeBinaryType)
	if !ok || fixed.ByteWidth != 16 || ids.Len() != len(ages) {
		t.Fatalf("id column: %v with %d rows", ids.DataType(), ids.Len())
	}
}
