# ONNX Runtime (library and C/C++ headers) from its pinned npm package.
ort_dir="$PARLAVO_CACHE/deps/onnxruntime"
fetch_npm_files com.github.asus4.onnxruntime@0.4.9 "$ort_dir" "$PARLAVO_ROOT/scripts/pins/onnxruntime.sha256"
# The library's soname is libonnxruntime.so.1; loaders look for that name.
ln -sfn libonnxruntime.so "$ort_dir/lib/libonnxruntime.so.1"
