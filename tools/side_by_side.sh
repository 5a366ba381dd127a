# Sourced by the stages that run their parts at once (cross.sh, debian_test.sh).
# side_by_side DIR FUNCTION ARG...: runs FUNCTION ARG for every ARG at once,
# each one's output in DIR/ARG.log; waits for them all; where any failed,
# says which, with the end of its log, and returns 1.
side_by_side() {
    _sbs_dir=$1
    _sbs_function=$2
    shift 2
    _sbs_jobs=""
    for _sbs_arg; do
        "$_sbs_function" "$_sbs_arg" >"$_sbs_dir/$_sbs_arg.log" 2>&1 &
        _sbs_jobs="$_sbs_jobs $!:$_sbs_arg"
    done
    _sbs_status=0
    for _sbs_job in $_sbs_jobs; do
        wait "${_sbs_job%%:*}" && continue
        _sbs_status=1
        echo "== $_sbs_function ${_sbs_job#*:} failed; its log, $_sbs_dir/${_sbs_job#*:}.log, ends:" >&2
        tail -n 60 "$_sbs_dir/${_sbs_job#*:}.log" >&2
    done
    return "$_sbs_status"
}
