macro_rules! m { ($x:expr) => { /// doc
 $x }; }