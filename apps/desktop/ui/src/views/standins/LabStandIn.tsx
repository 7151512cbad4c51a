export default function LabStandIn() {
  return (
    <div class="ql-content ql-standin">
      <div class="ql-page-head">
        <h1 class="ql-page-title">Design lab</h1>
      </div>
    </div>
  );
}
